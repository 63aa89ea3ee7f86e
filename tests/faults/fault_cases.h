// What the fault tests of Store and Close share, on Linux and on Windows:
// what a save must leave after each step and kind of error, the old file's
// entries, the new ones a host adds, and a test that loads, adds and saves
// in one scenario.

#ifndef ORNAVEL_TESTS_FAULTS_FAULT_CASES_H_
#define ORNAVEL_TESTS_FAULTS_FAULT_CASES_H_

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ornavel.h"

namespace ornavel_test {

// The part of a save that a failing call belongs to. Each platform's test
// tells it from the call and the file it works on.
enum class SaveStep {
  kLearn,           // looking at, following to and opening the old file
  kOpenDirectory,   // opening its directory, for reading or else for searching
  kCreate,          // making the new file
  kCarryOver,       // giving the new file what the old one had, and comparing
  kLookAtNew,       // learning the new file's state, to give and compare
  kLookAgain,       // whether the name still leads to the file learned, before acting
  kWrite,           // of the new file
  kSync,            // of the new file, before the rename
  kClose,           // of the new file, before the rename
  kRename,          // the new file over the old one
  kSyncDirectory,   // making the rename durable
  kCloseNew,        // letting the new file go, after its rename
  kRemove,          // removing a new file that did not take the old one's place
  kHint,            // a call whose failure the save goes round (early writeback)
  kOpenInPlace,     // opening the old file to write it
  kReserve,         // reserving its room
  kFirstWriteInPlace,
  kWriteInPlace,    // a later write
  kCutToSize,
  kSyncInPlace,
  kLookAfterInPlace,  // whether the name led to the file written, after its sync
  kCloseInPlace,
  kOther,           // letting the old file or its directory go
};

// What a system error means to a save.
enum class ErrorKind {
  kInterrupted,  // made again
  kShort,        // a write that wrote part: the rest follows
  kRoom,         // no space or quota
  kRights,       // not permitted, or busy: for good
  kHeld,         // another program holds the file, which is waited for a moment
  kUnsupported,  // the file system does not do what was asked
  kLongName,     // a name longer than the directory takes
  kOther,        // an I/O error and the rest
};

// What the node file must hold after a save that met one fault.
enum class Outcome {
  kNew,       // the new content: the fault is one the plain write would not meet
  kOld,       // the old content, exactly (or still no file)
  kOldOrNew,  // either, whole
  kTorn,      // anything: an error midway through writing in place
};

// One row of what a fault leaves. in_place: the new content comes from
// writing the old file in place, which needs one to be there; without one,
// nothing is saved.
struct Expectation {
  SaveStep step;
  ErrorKind error;  // kOther here stands for every kind
  Outcome outcome;
  bool in_place;
};

// The rows that the other kinds of error fall through to are last.
inline constexpr Expectation kExpectations[] = {
    {SaveStep::kLearn, ErrorKind::kHeld, Outcome::kNew, false},  // a hold of a moment is waited for
    {SaveStep::kLearn, ErrorKind::kOther, Outcome::kOld, false},  // replaced without knowing it
    {SaveStep::kOpenDirectory, ErrorKind::kRights, Outcome::kNew, false},  // opened to search
    {SaveStep::kOpenDirectory, ErrorKind::kOther, Outcome::kOld, false},
    {SaveStep::kCreate, ErrorKind::kRoom, Outcome::kNew, true},
    {SaveStep::kCreate, ErrorKind::kRights, Outcome::kNew, true},
    {SaveStep::kCreate, ErrorKind::kLongName, Outcome::kNew, true},
    {SaveStep::kCreate, ErrorKind::kOther, Outcome::kOld, false},
    // A new file that may not be looked at cannot be shown to keep who may
    // read the old one: written in place.
    {SaveStep::kLookAtNew, ErrorKind::kRights, Outcome::kNew, true},
    {SaveStep::kLookAtNew, ErrorKind::kUnsupported, Outcome::kNew, true},
    {SaveStep::kLookAtNew, ErrorKind::kOther, Outcome::kOld, false},
    {SaveStep::kLookAgain, ErrorKind::kOther, Outcome::kOld, false},
    // What it may not give sends the save in place; an error of the file
    // system fails it, as it would fail the plain write.
    {SaveStep::kCarryOver, ErrorKind::kRights, Outcome::kNew, true},
    {SaveStep::kCarryOver, ErrorKind::kRoom, Outcome::kNew, true},
    {SaveStep::kCarryOver, ErrorKind::kUnsupported, Outcome::kNew, true},
    {SaveStep::kCarryOver, ErrorKind::kOther, Outcome::kOld, false},
    {SaveStep::kWrite, ErrorKind::kRoom, Outcome::kNew, true},
    {SaveStep::kWrite, ErrorKind::kOther, Outcome::kOld, false},
    {SaveStep::kSync, ErrorKind::kRoom, Outcome::kNew, true},
    {SaveStep::kSync, ErrorKind::kOther, Outcome::kOld, false},
    {SaveStep::kClose, ErrorKind::kRoom, Outcome::kNew, true},
    {SaveStep::kClose, ErrorKind::kOther, Outcome::kOld, false},
    {SaveStep::kRename, ErrorKind::kRights, Outcome::kNew, true},
    {SaveStep::kRename, ErrorKind::kHeld, Outcome::kNew, false},
    {SaveStep::kRename, ErrorKind::kOther, Outcome::kOld, false},
    {SaveStep::kSyncDirectory, ErrorKind::kOther, Outcome::kNew, false},  // replaced by then
    {SaveStep::kCloseNew, ErrorKind::kOther, Outcome::kNew, false},       // synced by then
    {SaveStep::kRemove, ErrorKind::kOther, Outcome::kOldOrNew, false},
    {SaveStep::kHint, ErrorKind::kOther, Outcome::kNew, false},
    {SaveStep::kOpenInPlace, ErrorKind::kHeld, Outcome::kNew, false},
    {SaveStep::kOpenInPlace, ErrorKind::kOther, Outcome::kOld, false},
    {SaveStep::kReserve, ErrorKind::kUnsupported, Outcome::kNew, false},  // reserved otherwise
    {SaveStep::kReserve, ErrorKind::kOther, Outcome::kOld, false},  // given back its old size
    {SaveStep::kFirstWriteInPlace, ErrorKind::kOther, Outcome::kOld, false},  // the same
    {SaveStep::kWriteInPlace, ErrorKind::kOther, Outcome::kTorn, false},
    {SaveStep::kCutToSize, ErrorKind::kOther, Outcome::kTorn, false},
    {SaveStep::kSyncInPlace, ErrorKind::kOther, Outcome::kTorn, false},
    {SaveStep::kLookAfterInPlace, ErrorKind::kOther, Outcome::kNew, false},  // synced by then
    {SaveStep::kCloseInPlace, ErrorKind::kOther, Outcome::kNew, false},
    {SaveStep::kOther, ErrorKind::kOther, Outcome::kOldOrNew, false},
};

// What a save over an existing file (or none) must leave after one call of
// step failed with an error of kind. An interrupted call is made again, and
// a short write goes on.
inline Outcome Expected(SaveStep step, ErrorKind kind, bool existing) {
  if (kind == ErrorKind::kInterrupted || kind == ErrorKind::kShort) return Outcome::kNew;
  for (const Expectation& row : kExpectations) {
    if (row.step != step || (row.error != kind && row.error != ErrorKind::kOther)) continue;
    return row.in_place && !existing ? Outcome::kOld : row.outcome;
  }
  return Outcome::kOldOrNew;
}

inline const char* NameOf(Outcome outcome) {
  switch (outcome) {
    case Outcome::kNew: return "the new content";
    case Outcome::kOld: return "the old content";
    case Outcome::kOldOrNew: return "the old or the new content";
    case Outcome::kTorn: return "anything";
  }
  return "?";
}

// What is wrong with content after a fault that must leave outcome, or "".
inline std::string Misses(Outcome outcome, const std::optional<std::string>& content,
                          const std::optional<std::string>& old,
                          const std::optional<std::string>& saved) {
  const bool is_old = content == old, is_new = content == saved;
  const bool right = outcome == Outcome::kNew   ? is_new
                     : outcome == Outcome::kOld ? is_old
                     : outcome == Outcome::kTorn || is_old || is_new;
  if (right) return "";
  const std::string held = is_old   ? "the old content"
                           : is_new ? "the new content"
                                    : "neither: " + content.value_or("<none>").substr(0, 60);
  return std::string("must leave ") + NameOf(outcome) + ", left " + held;
}

using Entries = std::map<std::string, std::string>;

inline const Entries kOldEntries = {{"keep", "2"}, {"old", "1"}};

// The bytes that Store writes for entries.
inline std::string OnDisk(const Entries& entries) {
  std::string bytes;
  for (const auto& [id, data] : entries) bytes += id + "=" + data + "\r\n";
  return bytes;
}

// "new" and count - 1 entries more, with identifiers shaped like GUID
// identifiers and data of 10 to 60 characters.
inline Entries NewEntries(int count) {
  Entries entries = {{"new", "3"}};
  for (int i = 1; i < count; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "%08X-0000-4000-8000-%012X",
                  static_cast<unsigned>(i) * 2654435761u, static_cast<unsigned>(i));
    entries[id] = "node " + std::to_string(i) + std::string(5 + i % 51, 'x');
  }
  return entries;
}

// A test of one Scenario (with a member close: Close rather than Store).
template <typename Scenario>
class SaveTest : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override { Ornavel::Clean(); }
  void TearDown() override { Ornavel::Clean(); }

  // Loads the old file in work as a host would, and adds the new entries.
  void Populate(const std::string& work) {
    Ornavel::Clean();
    Ornavel::OpenCreate(work.c_str());
    for (const auto& [id, data] : new_entries_) Ornavel::AddNode(id.c_str(), data.c_str());
  }

  void Save() {
    if (this->GetParam().close) {
      Ornavel::Close();
    } else {
      Ornavel::Store();
    }
  }

  // After a save that met a fault: the table is as it was (Close emptied
  // it, and it is loaded again), so the next save writes saved and leaves
  // nothing beside it. What is wrong goes into wrong.
  template <typename Layout>
  void CheckNextSave(const Layout& layout, const std::optional<std::string>& saved,
                     std::vector<std::string>* wrong) {
    if (this->GetParam().close) {
      if (Ornavel::HasNode("old")) wrong->push_back("Close left the table");
      Populate(layout.work());
    }
    Save();
    if (layout.Content() != saved) wrong->push_back("the next save did not write the new content");
    if (!layout.TakeLeftovers().empty()) wrong->push_back("the next save left a file");
  }

  Entries new_entries_;
};

// The lines of wrong, each on a line of its own below the case.
inline std::string Joined(const std::vector<std::string>& wrong) {
  std::string what;
  for (const auto& w : wrong) what += "\n  " + w;
  return what;
}

}  // namespace ornavel_test

#endif  // ORNAVEL_TESTS_FAULTS_FAULT_CASES_H_

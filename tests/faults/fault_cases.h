// What the fault tests of Store and Close share, on Linux and on Windows:
// the old file's entries, the new ones a host adds, and a test that loads,
// adds and saves in one scenario.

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

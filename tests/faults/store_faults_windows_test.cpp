// Store, Close and LoadNodes on Windows with each file call that ornavel.dll
// makes failing in turn, through its import table. After each, the node
// file holds what the shared table of outcomes says for that step and error
// (fault_cases.h), keeps its attributes, nothing is left beside it, the
// table is unchanged, and the next Store without a fault writes the new
// content.

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "faults/dll_faults_windows.h"
#include "faults/fault_cases.h"
#include "ornavel.h"
#include "test_support.h"

namespace ornavel_test {
namespace {

using dll_faults::Call;
using dll_faults::Fault;
using dll_faults::Record;
using dll_faults::Rules;

constexpr DWORD kHiddenSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
constexpr DWORD kDiskQuotaExceeded = 1295;  // ERROR_DISK_QUOTA_EXCEEDED

struct Scenario {
  const char* name;
  int nodes;                    // entries the table gets beyond the old file's
  bool existing;                // a node file is there before
  DWORD attributes;             // of the old file
  bool kept;                    // the file is to be left as it is
  bool close;                   // Close rather than Store
  Rules rules;                  // what the system refuses throughout
  std::size_t path_length = 0;  // of the path of dispid.dat, if long
};

// dispid.dat's path within MAX_PATH, the new file's beside it beyond it.
constexpr std::size_t kLongPath = MAX_PATH - 5;

const Scenario kScenarios[] = {
    {"NewFile", 1, false, 0, false, false, {}},
    {"ExistingFile", 1, true, 0, false, false, {}},
    {"HiddenSystemFile", 1, true, kHiddenSystem, false, false, {}},
    {"ReadOnlyFile", 1, true, FILE_ATTRIBUTE_READONLY, true, false, {}},
    {"LargeTable", 20000, true, 0, false, false, {}},
    {"InPlaceFallback", 20000, true, kHiddenSystem, false, false, {false, true, false}},
    {"Close", 1, true, 0, false, true, {}},
    {"LongPath", 1, true, 0, false, false, {true, false, false}, kLongPath},
    {"ReadableNotWritable", 1, true, 0, true, false, {false, false, true}},
    {"ProtectedDacl", 1, true, 0, false, false, {false, false, false, true}},
    {"BeyondMaxPath", 1, true, 0, false, false, {true, false, false}, MAX_PATH + 40},
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

// The directory of one scenario, made afresh for each case.
class Layout {
 public:
  explicit Layout(const Scenario& scenario) : scenario_(scenario) {
    std::wstring work = (root_.path() / "work").wstring();
    if (scenario.path_length > 0) {
      const std::size_t length = scenario.path_length - std::wcslen(L"\\dispid.dat");
      while (work.size() < length) {
        const std::size_t left = length - work.size();
        work += L"\\" + std::wstring(left <= 101 ? left - 1 : 80, L'd');
      }
    }
    work_ = work;
    file_ = work_ / "dispid.dat";
  }

  void Prepare() const {
    std::error_code ignored;
    if (fs::exists(file_)) SetFileAttributesW(file_.c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(root_.path() / "work", ignored);
    fs::create_directories(work_);
    if (scenario_.existing) {
      WriteBytes(file_, OnDisk(kOldEntries));
      if (scenario_.attributes != 0) SetFileAttributesW(file_.c_str(), scenario_.attributes);
    }
  }

  std::optional<std::string> Content() const {
    if (!fs::exists(file_)) return std::nullopt;
    return ReadBytes(file_);
  }

  DWORD Attributes() const {
    const DWORD attributes = GetFileAttributesW(file_.c_str());
    return attributes == INVALID_FILE_ATTRIBUTES ? 0 : attributes & kHiddenSystem;
  }

  // The names of new files left beside the node file; removed once seen.
  // Through the system's own calls, with the \\?\ prefix: the C runtime
  // that std::filesystem lists a directory with reads a path beyond
  // MAX_PATH wrongly, and not the same way in every build.
  std::vector<std::string> TakeLeftovers() const {
    const std::wstring dir = L"\\\\?\\" + work_.wstring() + L"\\";
    std::vector<std::string> left;
    WIN32_FIND_DATAW found;
    const HANDLE find = FindFirstFileW((dir + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
      ADD_FAILURE() << "cannot list " << work() << ": error " << GetLastError();
      return left;
    }
    do {
      const std::wstring name = found.cFileName;
      if (name.rfind(L".dispid.dat.", 0) == 0) left.push_back(fs::path(name).string());
    } while (FindNextFileW(find, &found));
    FindClose(find);
    for (const std::string& name : left) {
      SetFileAttributesW((dir + fs::path(name).wstring()).c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW((dir + fs::path(name).wstring()).c_str());
    }
    return left;
  }

  std::string work() const { return work_.string(); }
  const fs::path& file() const { return file_; }

 private:
  const Scenario& scenario_;
  TempDir root_;
  fs::path work_, file_;
};

// A way for call number n to go wrong.
struct Variant {
  Fault fault;
  DWORD error;
};

std::vector<Variant> VariantsOf(const Record& record) {
  std::vector<DWORD> errors;
  switch (record.call) {
    case Call::kCreateFile:
      errors = {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION,
                ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL, kDiskQuotaExceeded, ERROR_NOT_SUPPORTED,
                ERROR_FILENAME_EXCED_RANGE, ERROR_INVALID_NAME};
      break;
    case Call::kWrite:
      errors = {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL, kDiskQuotaExceeded, ERROR_ACCESS_DENIED,
                ERROR_LOCK_VIOLATION};
      break;
    case Call::kRead:
      errors = {ERROR_LOCK_VIOLATION, ERROR_NOT_SUPPORTED};
      break;
    case Call::kFlush:
    case Call::kClose:
    case Call::kSetPointer:
    case Call::kSetEnd:
      errors = {ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL, kDiskQuotaExceeded, ERROR_ACCESS_DENIED};
      break;
    case Call::kSetInformation:
      // A rename, a removal or the attributes.
      errors = {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_DISK_FULL,
                ERROR_NOT_SUPPORTED};
      break;
    case Call::kGetAttributes:
    case Call::kFinalPath:
    case Call::kFullPath:
    case Call::kGetInformation:
    case Call::kGetInformationEx:
    case Call::kGetSecurity:
    case Call::kSetSecurity:
    case Call::kSecurityControl:
      errors = {ERROR_ACCESS_DENIED, ERROR_NOT_SUPPORTED};
      break;
  }
  std::vector<Variant> variants;
  for (DWORD error : errors) variants.push_back({Fault::kFail, error});
  if (record.call == Call::kWrite) variants.push_back({Fault::kShort, 0});
  return variants;
}

// A rename refused as "access denied" is another program's hold too: a file
// open elsewhere cannot be replaced.
ErrorKind KindOf(const Variant& variant, SaveStep step) {
  if (variant.fault == Fault::kShort) return ErrorKind::kShort;
  switch (variant.error) {
    case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL: case kDiskQuotaExceeded:
      return ErrorKind::kRoom;
    case ERROR_ACCESS_DENIED:
      return step == SaveStep::kRename ? ErrorKind::kHeld : ErrorKind::kRights;
    case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION: return ErrorKind::kHeld;
    case ERROR_NOT_SUPPORTED: return ErrorKind::kUnsupported;
    case ERROR_FILENAME_EXCED_RANGE: case ERROR_INVALID_NAME: return ErrorKind::kLongName;
    default: return ErrorKind::kOther;
  }
}

// What the file that a handle was opened on is to a save.
enum class Opener { kNone, kOldFile, kNewFile, kInPlace, kLook };

// The CreateFileW that gave the handle of call i, the last before it: the
// system gives a handle's value again once it is closed.
Opener OpenerOf(const std::vector<Record>& calls, std::size_t i) {
  for (std::size_t j = i; j-- > 0;) {
    const Record& open = calls[j];
    if (open.call != Call::kCreateFile || open.failed || open.returned != calls[i].handle) continue;
    if (open.disposition == CREATE_NEW) return Opener::kNewFile;
    if (open.access == FILE_READ_ATTRIBUTES) return Opener::kLook;
    return (open.access & GENERIC_READ) != 0 ? Opener::kOldFile : Opener::kInPlace;
  }
  return Opener::kNone;
}

// Whether a call before i renamed the new file over the old one, or wrote
// in place.
bool Before(const std::vector<Record>& calls, std::size_t i, Call call, DWORD flags,
            Opener opener) {
  for (std::size_t j = 0; j < i; ++j) {
    if (calls[j].call == call && !calls[j].failed && (flags == 0 || calls[j].flags == flags) &&
        (opener == Opener::kNone || OpenerOf(calls, j) == opener)) {
      return true;
    }
  }
  return false;
}

// The part of the save that call i of calls belongs to.
SaveStep StepOf(const std::vector<Record>& calls, std::size_t i) {
  const Record& record = calls[i];
  const Opener opener = OpenerOf(calls, i);
  const bool renamed = Before(calls, i, Call::kSetInformation, FileRenameInfo, Opener::kNone);
  const bool written_in_place = Before(calls, i, Call::kWrite, 0, Opener::kInPlace);
  switch (record.call) {
    case Call::kCreateFile:
      if (record.disposition == CREATE_NEW) return SaveStep::kCreate;
      if (record.access == FILE_READ_ATTRIBUTES) {
        return written_in_place ? SaveStep::kLookAfterInPlace : SaveStep::kLookAgain;
      }
      return (record.access & GENERIC_READ) != 0 ? SaveStep::kLearn : SaveStep::kOpenInPlace;
    case Call::kGetAttributes:
      return SaveStep::kLearn;
    case Call::kFullPath:  // the path as given serves without it, unless long
      return record.path.size() >= MAX_PATH ? SaveStep::kLearn : SaveStep::kHint;
    case Call::kFinalPath:  // the full path does
      return SaveStep::kHint;
    case Call::kGetInformation:
    case Call::kGetInformationEx:
      // The old file opened again, to look or to write in place, is compared
      // with what was learned.
      if (opener == Opener::kLook || opener == Opener::kInPlace) {
        return written_in_place ? SaveStep::kLookAfterInPlace : SaveStep::kLookAgain;
      }
      return opener == Opener::kNewFile ? SaveStep::kLookAtNew : SaveStep::kLearn;
    case Call::kSetInformation:
      if (record.flags == FileRenameInfo) return SaveStep::kRename;
      if (record.flags == FileDispositionInfo) return SaveStep::kRemove;
      if (record.flags == FileAllocationInfo) return SaveStep::kReserve;
      return SaveStep::kCarryOver;
    case Call::kGetSecurity:
    case Call::kSetSecurity:
    case Call::kSecurityControl:
      return SaveStep::kCarryOver;
    case Call::kSetPointer:
    case Call::kSetEnd:
      return written_in_place ? SaveStep::kCutToSize : SaveStep::kReserve;
    case Call::kWrite:
      if (opener == Opener::kNewFile) return SaveStep::kWrite;
      return written_in_place ? SaveStep::kWriteInPlace : SaveStep::kFirstWriteInPlace;
    case Call::kFlush:
      if (opener == Opener::kNewFile) return renamed ? SaveStep::kSyncDirectory : SaveStep::kSync;
      return SaveStep::kSyncInPlace;
    case Call::kClose:
      if (opener == Opener::kNewFile) return renamed ? SaveStep::kCloseNew : SaveStep::kRemove;
      return opener == Opener::kInPlace ? SaveStep::kCloseInPlace : SaveStep::kOther;
    case Call::kRead:
      return SaveStep::kOther;
  }
  return SaveStep::kOther;
}

std::string Narrow(const std::wstring& wide) { return fs::path(wide).filename().string(); }

// Points the DLL's imports at the hooks once, and says what went wrong, ""
// where nothing did. Each test fails on it: a failure in SetUpTestSuite
// would only have the tests skipped.
const std::string& Installed() {
  static const std::string error = dll_faults::Install();
  return error;
}

class StoreFaults : public SaveTest<Scenario> {
 protected:
  void SetUp() override {
    ASSERT_EQ(Installed(), "");
    SaveTest::SetUp();
    dll_faults::SetRules(GetParam().rules);
  }
  void TearDown() override {
    dll_faults::SetRules({});
    SaveTest::TearDown();
  }
  void Populate(const Layout& layout) { SaveTest::Populate(layout.work()); }
};

TEST_P(StoreFaults, EveryCallFailingInTurnLeavesWhatTheTableSays) {
  const Scenario& scenario = GetParam();
  const Layout layout(scenario);
  new_entries_ = NewEntries(scenario.nodes);
  Entries all = kOldEntries;
  all.insert(new_entries_.begin(), new_entries_.end());
  const std::optional<std::string> old =
      scenario.existing ? std::optional<std::string>(OnDisk(kOldEntries)) : std::nullopt;
  const std::optional<std::string> saved =
      scenario.kept ? old : OnDisk(scenario.existing ? all : new_entries_);
  const DWORD attributes = scenario.attributes & kHiddenSystem;

  layout.Prepare();
  Populate(layout);
  dll_faults::Arm(0);
  Save();
  const std::vector<Record> calls = dll_faults::Disarm();
  ASSERT_EQ(layout.Content(), saved) << "without a fault";
  ASSERT_EQ(layout.Attributes(), attributes);
  ASSERT_EQ(layout.TakeLeftovers(), std::vector<std::string>{});
  ASSERT_FALSE(calls.empty());

  int failures = 0;
  for (std::size_t n = 1; n <= calls.size() && failures < 10; ++n) {
    const Record& record = calls[n - 1];
    const SaveStep step = StepOf(calls, n - 1);
    for (const Variant& variant : VariantsOf(record)) {
      layout.Prepare();
      Populate(layout);
      dll_faults::Arm(static_cast<long>(n), variant.fault, variant.error);
      Save();
      dll_faults::Disarm();

      std::vector<std::string> wrong;
      const std::optional<std::string> content = layout.Content();
      const Outcome outcome =
          scenario.kept ? Outcome::kOld : Expected(step, KindOf(variant, step), scenario.existing);
      if (const std::string missed = Misses(outcome, content, old, saved); !missed.empty()) {
        wrong.push_back(missed);
      }
      if (content && layout.Attributes() != attributes) {
        wrong.push_back("attributes " + std::to_string(layout.Attributes()));
      }
      const std::vector<std::string> left = layout.TakeLeftovers();
      if (!left.empty() && step != SaveStep::kRemove) wrong.push_back("left " + left.front());

      CheckNextSave(layout, saved, &wrong);
      if (!wrong.empty()) {
        ADD_FAILURE() << "call " << n << " of " << calls.size() << ": "
                      << dll_faults::NameOf(record.call) << " " << Narrow(record.path) << ", "
                      << (variant.fault == Fault::kShort ? std::string("short")
                                                         : "error " + std::to_string(variant.error))
                      << Joined(wrong);
        if (++failures >= 10) break;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, StoreFaults, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           return std::string(info.param.name);
                         });

class DllCalls : public CleanState {
 protected:
  void SetUp() override {
    ASSERT_EQ(Installed(), "");
    CleanState::SetUp();
  }
};

// A load cut short by any failing call leaves the file as it is for the
// next Store; a whole load lets Store write again.
TEST_F(DllCalls, ALoadCutByAFaultIsNotSavedOver) {
  TempDir dir;
  const std::string old = OnDisk(kOldEntries);
  WriteBytes(dir.file(), old);
  dll_faults::Arm(0);
  Ornavel::OpenCreate(dir.str().c_str());
  const std::vector<Record> calls = dll_faults::Disarm();
  ASSERT_EQ(Ornavel::HasNode("old"), 1);
  for (std::size_t n = 1; n <= calls.size(); ++n) {
    for (const Variant& variant : VariantsOf(calls[n - 1])) {
      if (variant.fault != Fault::kFail) continue;
      SCOPED_TRACE("call " + std::to_string(n) + ": " + dll_faults::NameOf(calls[n - 1].call) +
                   ", error " + std::to_string(variant.error));
      Ornavel::Clean();
      dll_faults::Arm(static_cast<long>(n), variant.fault, variant.error);
      Ornavel::OpenCreate(dir.str().c_str());
      const bool failed = dll_faults::Disarm().at(n - 1).failed;
      Ornavel::AddNode("new", "3");
      Ornavel::Store();
      if (failed && Ornavel::HasNode("old") == 0) {
        EXPECT_EQ(ReadBytes(dir.file()), old) << "a cut load was saved over";
      }
      Ornavel::LoadNodes();
      Ornavel::Store();
      EXPECT_EQ(ReadBytes(dir.file()), "keep=2\r\nnew=3\r\nold=1\r\n");
      WriteBytes(dir.file(), old);
    }
  }
}

// A save that wrote nothing, one written in place after a refusal, and a
// load cut short are told to a debugger, each in a line that names the file
// by its full path and the step; a save that went well tells nothing.
TEST_F(DllCalls, WhatAStoreOrALoadDidNotDoIsToldToADebugger) {
  struct Case {
    const char* name;
    Rules rules;
    bool directory;                  // dispid.dat is a directory: the load is cut
    std::vector<std::wstring> told;  // how each line begins, then how it ends, by turns
  };
  const Case cases[] = {
      {"a file that may not be written", {false, false, true}, false,
       {L"could not write ", L" (open); the old file is kept\n"}},
      {"a directory that takes no new file", {false, true, false}, false,
       {L"wrote ", L" (create a new file)\n"}},
      {"a cut load", {}, true,
       {L"cannot read ", L" (open); it is not saved over until a load reads it whole\n",
        L"did not save ", L" (open)); the file is kept until a load reads it whole\n"}},
      {"a save that goes well", {}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.directory) {
      fs::create_directory(dir.file());
    } else {
      WriteBytes(dir.file(), "old=1\r\n");
    }
    dll_faults::TakeDebugLines();
    dll_faults::SetRules(c.rules);
    Ornavel::Clean();
    Ornavel::OpenCreate(dir.str().c_str());
    Ornavel::AddNode("new", "2");
    Ornavel::Store();
    dll_faults::SetRules({});
    const std::vector<std::wstring> told = dll_faults::TakeDebugLines();
    ASSERT_EQ(told.size(), c.told.size() / 2);
    const std::wstring file = (dir.path() / "dispid.dat").wstring();
    for (std::size_t i = 0; i < told.size(); ++i) {
      const std::wstring begins = L"ornavel: " + c.told[2 * i] + file;
      const std::wstring& ends = c.told[2 * i + 1];
      EXPECT_EQ(told[i].rfind(begins, 0), 0u) << fs::path(told[i]).string();
      EXPECT_TRUE(told[i].size() >= ends.size() &&
                  told[i].compare(told[i].size() - ends.size(), ends.size(), ends) == 0)
          << fs::path(told[i]).string();
    }
  }
}

// A load whose every open is refused (a scanner's moment) knows the file by
// its path alone; a Store once the file can be opened knows it by its
// final path. Both are one spelling, so that the cut load is not saved
// over, though its file is then known better.
TEST_F(DllCalls, ALoadRefusedWholeIsNotSavedOverOnceTheFileOpens) {
  // Named as it is, and in other letter cases, which Windows takes for the
  // same names.
  for (const char* spelling : {"Data", "data", "DATA"}) {
    SCOPED_TRACE(spelling);
    TempDir root;
    fs::create_directory(root.path() / "Data");
    const fs::path file = root.path() / "Data" / "dispid.dat";
    std::string old;
    for (int i = 0; i < 2001; ++i) old += "k" + std::to_string(i) + "=v\r\n";
    WriteBytes(file, old);
    Rules rules;
    rules.node_file_refused = true;
    dll_faults::SetRules(rules);
    Ornavel::Clean();
    Ornavel::OpenCreate((root.path() / spelling).string().c_str());
    dll_faults::SetRules({});
    ASSERT_EQ(Ornavel::HasNode("k0"), 0) << "the refused file was read";
    Ornavel::AddNode("new", "1");
    Ornavel::Store();
    EXPECT_TRUE(ReadBytes(file) == old) << "a cut load was saved over";
  }
}

// The calls of one faultless Store over an existing file.
std::vector<Record> CallsOfAStore(const TempDir& dir) {
  WriteBytes(dir.file(), "old=1\r\n");
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode("new", "2");
  dll_faults::Arm(0);
  Ornavel::Store();
  return dll_faults::Disarm();
}

// The first call of a kind from position from on, or calls.size(); with
// on_new_file, the first on the new file.
std::size_t Find(const std::vector<Record>& calls, Call call, bool on_new_file = false,
                 std::size_t from = 0) {
  for (std::size_t i = from; i < calls.size(); ++i) {
    if (calls[i].call == call && (!on_new_file || OpenerOf(calls, i) == Opener::kNewFile)) {
      return i;
    }
  }
  return calls.size();
}

// The rename of the new file, or calls.size().
std::size_t FindRename(const std::vector<Record>& calls) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].call == Call::kSetInformation && calls[i].flags == FileRenameInfo) return i;
  }
  return calls.size();
}

std::string Trace(const std::vector<Record>& calls) {
  std::string trace;
  for (const Record& record : calls) {
    trace += std::string(dll_faults::NameOf(record.call)) +
             (record.path.empty() ? "" : "(" + Narrow(record.path) + ")") + " ";
  }
  return trace;
}

// A rename that does not go as asked still ends in the new content and
// nothing beside it: one that reports failure after it took effect is seen
// through the handle's name (the handle does not remove what is now the
// file), and one refused past the moment waited, for each refusal that
// writing in place does not meet, sends the save in place.
TEST_F(DllCalls, ARenameThatDoesNotGoAsAskedStillSaves) {
  std::vector<std::pair<std::string, Rules>> cases;
  Rules took_effect;
  took_effect.rename_fails_after_taking_effect = true;
  cases.emplace_back("failure reported after it took effect", took_effect);
  for (const DWORD error : {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION}) {
    Rules refused;
    refused.rename_refused = error;
    cases.emplace_back("refused for good with error " + std::to_string(error), refused);
  }
  for (const auto& [name, rules] : cases) {
    SCOPED_TRACE(name);
    TempDir dir;
    WriteBytes(dir.file(), "old=1\r\n");
    Ornavel::Clean();
    Ornavel::OpenCreate(dir.str().c_str());
    Ornavel::AddNode("new", "2");
    dll_faults::SetRules(rules);
    Ornavel::Store();
    dll_faults::SetRules({});
    EXPECT_EQ(ReadBytes(dir.file()), "new=2\r\nold=1\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "something beside dispid.dat";
  }
}

// A hidden (and a system) file is saved by a new file with its attributes,
// renamed over it: no reason to write it in place.
TEST_F(DllCalls, AHiddenFileIsReplacedByANewHiddenFile) {
  TempDir dir;
  WriteBytes(dir.file(), "old=1\r\n");
  const std::wstring file = (dir.path() / "dispid.dat").wstring();
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), kHiddenSystem));
  const auto index = [&file] {
    const HANDLE handle = CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, 7, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION state = {};
    GetFileInformationByHandle(handle, &state);
    CloseHandle(handle);
    return (static_cast<std::uint64_t>(state.nFileIndexHigh) << 32) | state.nFileIndexLow;
  };
  const std::uint64_t before = index();
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode("new", "2");
  Ornavel::Store();
  EXPECT_EQ(ReadBytes(dir.file()), "new=2\r\nold=1\r\n");
  EXPECT_NE(index(), before) << "written in place";
  EXPECT_EQ(GetFileAttributesW(file.c_str()) & kHiddenSystem, kHiddenSystem);
}

// A failed flush after the rename comes after the content was replaced: the
// save says that the new name may not be on disk, not that a write failed.
TEST_F(DllCalls, AFailedFlushAfterTheRenameIsToldApart) {
  TempDir dir;
  WriteBytes(dir.file(), "old=1\r\n");
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode("new", "2");
  dll_faults::Arm(0);
  Ornavel::Store();
  const std::vector<Record> calls = dll_faults::Disarm();
  const std::size_t rename = FindRename(calls);
  const std::size_t flush = Find(calls, Call::kFlush, /*on_new_file=*/true, rename);
  ASSERT_LT(flush, calls.size()) << Trace(calls);
  WriteBytes(dir.file(), "old=1\r\n");
  dll_faults::TakeDebugLines();
  dll_faults::Arm(static_cast<long>(flush + 1), Fault::kFail, ERROR_DISK_FULL);
  Ornavel::Store();
  dll_faults::Disarm();
  const std::vector<std::wstring> told = dll_faults::TakeDebugLines();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find(L"holds the new content, but its new name may not be on disk yet"),
            std::wstring::npos)
      << fs::path(told[0]).string();
  EXPECT_NE(told[0].find(L"(sync the directory)"), std::wstring::npos) << fs::path(told[0]).string();
  EXPECT_EQ(ReadBytes(dir.file()), "new=2\r\nold=1\r\n");
}

// Where dispid.dat is not there, beyond MAX_PATH, its look says so through
// the \\?\ form, which the system takes for a path of any length.
TEST_F(DllCalls, AFileBeyondMaxPathThatIsNotThereIsMade) {
  TempDir root;
  fs::path dir = root.path();
  while (dir.wstring().size() < MAX_PATH + 20) dir /= std::string(60, 'd');
  fs::path made = root.path();
  for (auto part = std::next(dir.begin(), std::distance(root.path().begin(), root.path().end()));
       part != dir.end(); ++part) {
    made /= *part;
    ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + made.wstring()).c_str(), nullptr)) << GetLastError();
  }
  Rules rules;
  rules.limit_path_length = true;
  dll_faults::SetRules(rules);
  dll_faults::Arm(0);
  Ornavel::OpenCreate(dir.string().c_str());
  const std::vector<Record> calls = dll_faults::Disarm();
  Ornavel::AddNode("new", "2");
  Ornavel::Store();
  dll_faults::SetRules({});
  for (const Record& record : calls) {
    if (record.call == Call::kGetAttributes) {
      EXPECT_EQ(record.path.rfind(L"\\\\?\\", 0), 0u) << "looked at without the \\\\?\\ form";
    }
  }
  const std::wstring file = L"\\\\?\\" + (dir / "dispid.dat").wstring();
  const HANDLE handle =
      CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE) << "no file was made: " << GetLastError();
  char bytes[16] = {};
  DWORD got = 0;
  ReadFile(handle, bytes, sizeof bytes, &got, nullptr);
  CloseHandle(handle);
  EXPECT_EQ(std::string(bytes, got), "new=2\r\n");
}

// A symbolic link dispid.dat whose final path cannot be learned is followed
// through its reparse data: its target gets the content, or is made where
// the link leads to nothing yet, and the link is never renamed over.
// The directories work, whose dispid.dat the hooks' rules make a link, and
// real, where it leads.
struct LinkedDirs {
  LinkedDirs() {
    fs::create_directories(work);
    fs::create_directories(real);
  }
  // The rules with dispid.dat a link to real\name.
  Rules LinkTo(const std::wstring& name) {
    target = L"..\\real\\" + name;
    Rules rules;
    rules.link_target = target.c_str();
    return rules;
  }
  std::size_t FilesInReal() const {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(real), fs::directory_iterator()));
  }

  TempDir root;
  const fs::path work = root.path() / "work", real = root.path() / "real";
  std::wstring target;  // the link's, which the rules point to
};

TEST_F(DllCalls, ALinkWhoseFinalPathIsUnknownLeadsToItsTarget) {
  for (const bool dangling : {false, true}) {
    SCOPED_TRACE(dangling ? "a link to nothing yet" : "a link to a file");
    LinkedDirs dirs;
    const fs::path target = dirs.real / "nodes.dat";
    if (!dangling) WriteBytes(target, "old=1\r\n");
    dll_faults::SetRules(dirs.LinkTo(L"nodes.dat"));
    Ornavel::Clean();
    Ornavel::OpenCreate(dirs.work.string().c_str());
    Ornavel::AddNode("new", "2");
    Ornavel::Store();
    dll_faults::SetRules({});
    EXPECT_EQ(ReadBytes(target), dangling ? "new=2\r\n" : "new=2\r\nold=1\r\n");
    EXPECT_TRUE(fs::is_empty(dirs.work)) << "the link was renamed over";
    EXPECT_EQ(dirs.FilesInReal(), 1u);
  }
}

// A link made to lead elsewhere while the save works (here at the new
// file's flush) is followed again: the look before the rename compares
// which file the link leads to now, and the save goes to that one, leaving
// the first as it was.
TEST_F(DllCalls, ALinkMadeToLeadElsewhereDuringTheSaveIsFollowedAgain) {
  LinkedDirs dirs;
  const fs::path a = dirs.real / "a.dat", b = dirs.real / "b.dat";
  const auto reset = [&] {
    WriteBytes(a, "a=1\r\n");
    WriteBytes(b, "b=1\r\n");
    dll_faults::SetRules(dirs.LinkTo(L"a.dat"));
  };
  reset();
  Ornavel::OpenCreate(dirs.work.string().c_str());
  Ornavel::AddNode("new", "2");
  dll_faults::Arm(0);
  Ornavel::Store();
  const std::vector<Record> calls = dll_faults::Disarm();
  const std::size_t flush = Find(calls, Call::kFlush, /*on_new_file=*/true);
  ASSERT_LT(flush, calls.size()) << Trace(calls);

  reset();
  dll_faults::Arm(0);
  dll_faults::PauseAt(static_cast<long>(flush) + 1,
                      [&dirs] { dll_faults::SetRules(dirs.LinkTo(L"b.dat")); });
  Ornavel::Store();
  dll_faults::Disarm();
  dll_faults::SetRules({});
  EXPECT_EQ(ReadBytes(a), "a=1\r\n");
  EXPECT_EQ(ReadBytes(b), "a=1\r\nnew=2\r\n");
  EXPECT_EQ(dirs.FilesInReal(), 2u);
}

// The new file's name beside a file of a long name of characters beyond
// ASCII (through a link, so that the name is not dispid.dat) is counted in
// UTF-16 characters, as NTFS counts: 124 of them and the 8 of ".NAME.XXXXXX"
// fit, though they are 256 bytes of UTF-8. (The host here takes 255 bytes:
// the hooks give names NTFS's lengths.)
TEST_F(DllCalls, TheNewFilesNameIsMeasuredInUtf16Characters) {
  LinkedDirs dirs;
  const std::wstring name(124, L'\u00e9');
  WriteBytes(dirs.real / name, "old=1\r\n");
  Rules rules = dirs.LinkTo(name);
  rules.ntfs_name_lengths = true;
  dll_faults::SetRules(rules);
  Ornavel::OpenCreate(dirs.work.string().c_str());
  Ornavel::AddNode("new", "2");
  dll_faults::Arm(0);
  Ornavel::Store();
  const std::vector<Record> calls = dll_faults::Disarm();
  dll_faults::SetRules({});
  std::wstring made;
  for (const Record& record : calls) {
    if (record.call == Call::kCreateFile && record.disposition == CREATE_NEW) {
      made = fs::path(record.path).filename().wstring();
      break;
    }
  }
  EXPECT_EQ(made.size(), 1 + name.size() + 7) << fs::path(made).string();
  EXPECT_EQ(made.substr(0, 1 + name.size() + 1), L"." + name + L".") << fs::path(made).string();
  EXPECT_EQ(ReadBytes(dirs.real / name), "new=2\r\nold=1\r\n");
}

// A file of another owner, which this user may write, keeps its owner: a
// new file would be this user's, so the save writes the old one in place.
TEST_F(DllCalls, AFileOfAnotherOwnerIsWrittenInPlaceAndKeepsItsOwner) {
  TempDir dir;
  WriteBytes(dir.file(), "old=1\r\n");
  Rules rules;
  rules.node_file_of_another_owner = true;
  dll_faults::SetRules(rules);
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode("new", "2");
  dll_faults::Arm(0);
  Ornavel::Store();
  const std::vector<Record> calls = dll_faults::Disarm();
  dll_faults::SetRules({});
  EXPECT_EQ(ReadBytes(dir.file()), "new=2\r\nold=1\r\n");
  EXPECT_EQ(FindRename(calls), calls.size()) << "renamed: " << Trace(calls);
}

// Room to write in place is reserved as allocation alone, so that the end
// of the file stays where it was until the first new byte: nothing sets the
// end of the file before the first write in place.
TEST_F(DllCalls, TheReservedRoomLeavesTheEndOfTheFileWhereItWas) {
  TempDir dir;
  WriteBytes(dir.file(), OnDisk(kOldEntries));
  // A file of two names is written in place.
  ASSERT_TRUE(CreateHardLinkW((dir.path() / "other-name").c_str(),
                              (dir.path() / "dispid.dat").c_str(), nullptr))
      << GetLastError();
  Ornavel::OpenCreate(dir.str().c_str());
  for (const auto& [id, data] : NewEntries(2000)) Ornavel::AddNode(id.c_str(), data.c_str());
  dll_faults::Arm(0);
  Ornavel::Store();
  const std::vector<Record> calls = dll_faults::Disarm();
  std::size_t reserved = calls.size(), first_write = calls.size();
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (OpenerOf(calls, i) != Opener::kInPlace) continue;
    if (calls[i].call == Call::kSetInformation && calls[i].flags == FileAllocationInfo &&
        !calls[i].failed) {
      reserved = std::min(reserved, i);
    }
    if (calls[i].call == Call::kWrite) first_write = std::min(first_write, i);
  }
  ASSERT_LT(first_write, calls.size()) << Trace(calls);
  EXPECT_LT(reserved, first_write) << Trace(calls);
  for (std::size_t i = 0; i < first_write; ++i) {
    EXPECT_NE(calls[i].call, Call::kSetEnd) << "the end moved before the first byte: " << Trace(calls);
  }
}

// Wine keeps neither creation times nor write-through on disk, so the order
// is checked where the DLL meets the system: the new file is written and
// flushed, renamed over the old one through its own handle, which no other
// program may share, and flushed again, which writes the rename; it is given
// the old one's creation time.
TEST_F(DllCalls, TheNewFileIsFlushedRenamedThroughItsHandleAndFlushedAgain) {
  TempDir dir;
  const std::vector<Record> calls = CallsOfAStore(dir);
  SCOPED_TRACE(Trace(calls));
  const std::size_t created = Find(calls, Call::kCreateFile);
  std::size_t made = created;
  while (made < calls.size() && calls[made].disposition != CREATE_NEW) {
    made = Find(calls, Call::kCreateFile, false, made + 1);
  }
  ASSERT_LT(made, calls.size()) << "no new file beside the old one";
  EXPECT_NE(calls[made].access & DELETE, 0u) << "the new file cannot be renamed through its handle";
  std::size_t last_write = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].call == Call::kWrite && OpenerOf(calls, i) == Opener::kNewFile) last_write = i;
  }
  const std::size_t flush = Find(calls, Call::kFlush, true);
  const std::size_t rename = FindRename(calls);
  ASSERT_LT(rename, calls.size());
  EXPECT_EQ(OpenerOf(calls, rename), Opener::kNewFile) << "renamed through another handle";
  EXPECT_LT(last_write, flush);
  EXPECT_LT(flush, rename);
  EXPECT_LT(Find(calls, Call::kClose, true), calls.size());
  EXPECT_GT(Find(calls, Call::kClose, true), rename) << "closed before its rename";
  EXPECT_LT(Find(calls, Call::kFlush, true, rename), Find(calls, Call::kClose, true, rename))
      << "the rename was not flushed";
  EXPECT_EQ(Narrow(calls[rename].path), "dispid.dat");

  const std::size_t learned = Find(calls, Call::kGetInformation);
  const std::size_t given = Find(calls, Call::kSetInformation, true);
  ASSERT_LT(learned, calls.size());
  ASSERT_LT(given, rename) << "the old file's times were not given to the new one";
  EXPECT_EQ(calls[given].flags, static_cast<DWORD>(FileBasicInfo));
  EXPECT_EQ(CompareFileTime(&calls[given].creation_time, &calls[learned].creation_time), 0);
}

// The new file gets the old file's DACL, not the one the directory would
// give it, with its protection: a protected DACL stays protected, an
// inheriting one inherits. The new file is opened with the right to be
// given it (the hooks refuse SetSecurityInfo without WRITE_DAC, as Windows
// does), and a DACL that cannot be given, or read, has the file written in
// place instead, so that it keeps its own.
TEST_F(DllCalls, TheNewFileIsGivenTheOldFilesDaclWithItsProtection) {
  for (const bool protect : {false, true}) {
    SCOPED_TRACE(protect ? "a protected DACL" : "an inheriting DACL");
    dll_faults::Rules rules;
    rules.protected_node_file = protect;
    dll_faults::SetRules(rules);
    TempDir dir;
    const std::vector<Record> calls = CallsOfAStore(dir);
    dll_faults::SetRules({});
    SCOPED_TRACE(Trace(calls));
    const std::size_t learned = Find(calls, Call::kGetSecurity);
    ASSERT_LT(learned, calls.size()) << "the old file's DACL was not read";
    EXPECT_TRUE(calls[learned].flags & DACL_SECURITY_INFORMATION);
    const std::size_t given = Find(calls, Call::kSetSecurity, true);
    const std::size_t rename = FindRename(calls);
    ASSERT_LT(given, rename) << "the new file was not given it before its rename";
    EXPECT_FALSE(calls[given].failed) << "the new file may not be given a DACL";
    EXPECT_TRUE(calls[given].flags & DACL_SECURITY_INFORMATION);
    EXPECT_EQ(calls[given].acl, calls[learned].acl);
    const DWORD protection =
        protect ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION;
    EXPECT_EQ(calls[given].flags & protection, protection);
    EXPECT_EQ(ReadBytes(dir.file()), "new=2\r\nold=1\r\n");
  }

  // The old DACL not read, or not given (here the new file would inherit
  // where the old one was protected): written in place, which keeps it.
  dll_faults::Rules rules;
  rules.protected_node_file = true;
  for (const Call refused : {Call::kGetSecurity, Call::kSetSecurity}) {
    SCOPED_TRACE(std::string(dll_faults::NameOf(refused)) + " refused");
    dll_faults::SetRules(rules);
    TempDir dir;
    const std::vector<Record> calls = CallsOfAStore(dir);
    WriteBytes(dir.file(), "old=1\r\n");
    Ornavel::OpenCreate(dir.str().c_str());
    dll_faults::Arm(static_cast<long>(Find(calls, refused) + 1), Fault::kFail,
                    ERROR_ACCESS_DENIED);
    Ornavel::Store();
    const std::vector<Record> faulty = dll_faults::Disarm();
    dll_faults::SetRules({});
    EXPECT_EQ(FindRename(faulty), faulty.size()) << "renamed over with another DACL";
    EXPECT_EQ(ReadBytes(dir.file()), "new=2\r\nold=1\r\n");
  }
}

// A dispid.dat whose path is longer than MAX_PATH (the hooks refuse such a
// path in any form but \\?\, as Windows does) is found, loaded and saved.
TEST_F(DllCalls, AFileBeyondMaxPathIsLoadedAndSaved) {
  TempDir top;
  std::wstring work = top.path().wstring();
  while (work.size() < MAX_PATH + 20) work += L"\\" + std::wstring(60, L'd');
  fs::create_directories(work);
  const fs::path file = fs::path(work) / "dispid.dat";
  WriteBytes(file, "keep=2\r\nold=1\r\n");
  dll_faults::Rules rules;
  rules.limit_path_length = true;
  dll_faults::SetRules(rules);
  Ornavel::OpenCreate(fs::path(work).string().c_str());
  EXPECT_EQ(Ornavel::HasNode("old"), 1) << "the long path was taken for no file";
  Ornavel::AddNode("new", "3");
  Ornavel::Store();
  dll_faults::SetRules({});
  EXPECT_EQ(ReadBytes(file), "keep=2\r\nnew=3\r\nold=1\r\n");
}

// Another program that opens the new file the moment it is renamed, as a
// scanner does: it cannot open it at all, so it can neither stop the rename
// nor keep the new file from being removed; nothing is left beside
// dispid.dat. (Had it opened it, it would hold it for a second and a half.)
std::vector<DWORD> scanner_errors;

void Scan(const std::wstring& new_file) {
  for (const DWORD share : {FILE_SHARE_READ, FILE_SHARE_READ | FILE_SHARE_WRITE}) {
    const HANDLE held = CreateFileW(new_file.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                                    0, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
      scanner_errors.push_back(GetLastError());
      continue;
    }
    scanner_errors.push_back(0);
    std::thread([held] {
      Sleep(1500);
      CloseHandle(held);
    }).detach();
  }
}

TEST_F(DllCalls, NoOtherProgramCanOpenTheNewFile) {
  TempDir dir;
  WriteBytes(dir.file(), "old=1\r\n");
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode("new", "2");
  scanner_errors.clear();
  dll_faults::WatchRenames(Scan);
  Ornavel::Store();
  dll_faults::WatchRenames(nullptr);
  ASSERT_EQ(scanner_errors.size(), 2u) << "the save made no rename to watch";
  for (const DWORD error : scanner_errors) {
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << "the scanner opened it";
  }
  Sleep(1600);  // any hold is over
  EXPECT_EQ(ReadBytes(dir.file()), "new=2\r\nold=1\r\n");
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"dispid.dat"});
}

// A relative directory is made full once per call: a change of the working
// directory while a rename waits for another program's hold changes
// nothing. The new file, its rename and its removal all stay in the first
// directory.
HANDLE rename_holder = INVALID_HANDLE_VALUE;
std::wstring elsewhere;

void MoveAwayOnce(const std::wstring&) {
  if (elsewhere.empty()) return;
  SetCurrentDirectoryW(elsewhere.c_str());
  elsewhere.clear();
  std::thread([] {
    Sleep(100);
    CloseHandle(rename_holder);
  }).detach();
}

TEST_F(DllCalls, ARelativeDirectoryIsMadeFullOncePerCall) {
  TempDir first, second;
  fs::create_directory(first.path() / "rel");
  fs::create_directory(second.path() / "rel");
  WriteBytes(first.path() / "rel" / "dispid.dat", "old=1\r\n");
  WriteBytes(second.path() / "rel" / "dispid.dat", "other=1\r\n");
  wchar_t before[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, before);
  ASSERT_TRUE(SetCurrentDirectoryW(first.path().c_str()));
  Ornavel::OpenCreate("rel");
  Ornavel::AddNode("new", "2");
  // Held against the rename until the working directory has changed.
  rename_holder = CreateFileW((first.path() / "rel" / "dispid.dat").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
  ASSERT_NE(rename_holder, INVALID_HANDLE_VALUE);
  elsewhere = second.path().wstring();
  dll_faults::WatchRenames(MoveAwayOnce);
  Ornavel::Store();
  dll_faults::WatchRenames(nullptr);
  SetCurrentDirectoryW(before);
  EXPECT_TRUE(elsewhere.empty()) << "the save made no rename to watch";
  EXPECT_EQ(ReadBytes(first.path() / "rel" / "dispid.dat"), "new=2\r\nold=1\r\n");
  EXPECT_EQ(ReadBytes(second.path() / "rel" / "dispid.dat"), "other=1\r\n");
  for (const TempDir* dir : {&first, &second}) {
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(dir->path() / "rel")) files += entry.exists();
    EXPECT_EQ(files, 1u) << "a file left beside dispid.dat";
  }
}

// The file index of the file at path, 0 where it cannot be had.
std::uint64_t IndexOf(const fs::path& path) {
  const HANDLE handle = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, 7, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION state = {};
  GetFileInformationByHandle(handle, &state);
  CloseHandle(handle);
  return (static_cast<std::uint64_t>(state.nFileIndexHigh) << 32) | state.nFileIndexLow;
}

// Writing in place goes through a handle opened by the file's path, which
// is compared with the file learned before a byte is written: where
// another program renamed its own file over dispid.dat meanwhile, that file
// is not written, nor cut, though the save's second go then fails.
TEST_F(DllCalls, AFileRenamedOverTheNameBeforeItIsWrittenInPlaceIsLeftAsItIs) {
  TempDir dir;
  const std::string old = OnDisk(kOldEntries);
  const std::string theirs(2700, 't');
  const auto prepare = [&] {
    fs::remove(dir.file());
    fs::remove(dir.path() / "other-name");
    WriteBytes(dir.file(), old);
    ASSERT_TRUE(CreateHardLinkW((dir.path() / "other-name").c_str(),
                                (dir.path() / "dispid.dat").c_str(), nullptr));
  };
  const auto theirs_over = [&] {
    WriteBytes(dir.path() / "theirs.dat", theirs);
    ASSERT_TRUE(MoveFileExW((dir.path() / "theirs.dat").c_str(),
                            (dir.path() / "dispid.dat").c_str(), MOVEFILE_REPLACE_EXISTING));
  };
  prepare();
  Ornavel::Clean();
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode("new", "3");
  dll_faults::Arm(0);
  Ornavel::Store();
  const std::vector<Record> first = dll_faults::Disarm();
  std::size_t open_in_place = first.size();
  for (std::size_t i = 0; i < first.size() && open_in_place == first.size(); ++i) {
    if (first[i].call == Call::kCreateFile && (first[i].access & GENERIC_WRITE) != 0 &&
        (first[i].access & GENERIC_READ) == 0) {
      open_in_place = i;
    }
  }
  ASSERT_LT(open_in_place, first.size()) << Trace(first);

  // Where the second go learns the file again, after the pause, it is
  // refused: only the first go acts.
  prepare();
  Ornavel::Clean();
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode("new", "3");
  dll_faults::Arm(0);
  dll_faults::PauseAt(static_cast<long>(open_in_place) + 1, theirs_over);
  Ornavel::Store();
  const std::vector<Record> paused = dll_faults::Disarm();
  std::size_t learn_again = paused.size();
  for (std::size_t i = open_in_place + 1; i < paused.size() && learn_again == paused.size(); ++i) {
    if (paused[i].call == Call::kCreateFile &&
        (paused[i].access & (GENERIC_READ | GENERIC_WRITE)) == (GENERIC_READ | GENERIC_WRITE)) {
      learn_again = i;
    }
  }
  ASSERT_LT(learn_again, paused.size()) << Trace(paused);

  prepare();
  Ornavel::Clean();
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode("new", "3");
  dll_faults::TakeDebugLines();
  dll_faults::Arm(static_cast<long>(learn_again) + 1, Fault::kFail, ERROR_ACCESS_DENIED);
  dll_faults::PauseAt(static_cast<long>(open_in_place) + 1, theirs_over);
  Ornavel::Store();
  dll_faults::Disarm();
  EXPECT_TRUE(ReadBytes(dir.file()) == theirs)
      << "the other program's file now holds " << ReadBytes(dir.file()).size() << " bytes";
  EXPECT_EQ(ReadBytes(dir.path() / "other-name"), old);
  const std::vector<std::wstring> told = dll_faults::TakeDebugLines();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find(L" (open); the old file is kept"), std::wstring::npos)
      << fs::path(told[0]).string();
}

// Only a reparse point that names another file (a symbolic link, a mount
// point) is followed as a link. Any other (a cloud file's placeholder, a
// deduplicated or a compressed file), whose final path the system may not
// give, is the file itself, and is saved as the plain write would save it.
TEST_F(DllCalls, AReparsePointThatIsNoLinkIsTheFileItself) {
  for (const DWORD tag : {0x80000013u /* deduplicated */, 0x9000001Au /* cloud files */,
                          0x80000017u /* WOF-compressed */}) {
    SCOPED_TRACE("tag " + std::to_string(tag));
    TempDir dir;
    WriteBytes(dir.file(), "old=1\r\n");
    Rules rules;
    rules.reparse_tag = tag;
    dll_faults::SetRules(rules);
    Ornavel::Clean();
    Ornavel::OpenCreate(dir.str().c_str());
    Ornavel::AddNode("new", "2");
    Ornavel::Store();
    dll_faults::SetRules({});
    EXPECT_EQ(ReadBytes(dir.file()), "new=2\r\nold=1\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

// A file system that keeps no security (FAT, some shares) answers every
// security call with ERROR_INVALID_FUNCTION: the old file and the new have
// none alike, and the save renames a new file as anywhere else.
TEST_F(DllCalls, AFileSystemWithoutSecurityTakesANewFile) {
  TempDir dir;
  WriteBytes(dir.file(), "old=1\r\n");
  const std::uint64_t before = IndexOf(dir.file());
  Rules rules;
  rules.no_security = true;
  dll_faults::SetRules(rules);
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode("new", "2");
  Ornavel::Store();
  dll_faults::SetRules({});
  EXPECT_EQ(ReadBytes(dir.file()), "new=2\r\nold=1\r\n");
  EXPECT_NE(IndexOf(dir.file()), before) << "written in place, though nothing refused a new file";
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// A rename that reports failure after it took effect, where the handle's
// final path cannot be had: the file at the name is compared with the new
// file, which is then known to be placed; where even that cannot be done,
// the new file is left where it is, never removed, and the words say that
// the rename may have taken effect.
TEST_F(DllCalls, ARenameOfUnknownOutcomeNeverRemovesTheFile) {
  for (const bool comparable : {true, false}) {
    SCOPED_TRACE(comparable ? "the name's file can be compared" : "nothing can tell");
    TempDir dir;
    Rules rules;
    rules.rename_fails_after_taking_effect = true;
    rules.final_path_refused = true;
    dll_faults::SetRules(rules);
    const std::vector<Record> calls = CallsOfAStore(dir);
    // After the rename, the first look at the new file.
    const std::size_t rename = FindRename(calls);
    const std::size_t look = Find(calls, Call::kGetInformation, /*on_new_file=*/true, rename);
    ASSERT_LT(look, calls.size()) << Trace(calls);

    WriteBytes(dir.file(), "old=1\r\n");
    Ornavel::Clean();
    Ornavel::OpenCreate(dir.str().c_str());
    Ornavel::AddNode("new", "2");
    dll_faults::TakeDebugLines();
    if (!comparable) dll_faults::Arm(static_cast<long>(look) + 1, Fault::kFail, ERROR_ACCESS_DENIED);
    Ornavel::Store();
    dll_faults::Disarm();
    dll_faults::SetRules({});
    EXPECT_EQ(ReadBytes(dir.file()), "new=2\r\nold=1\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    const std::vector<std::wstring> told = dll_faults::TakeDebugLines();
    if (comparable) {
      EXPECT_TRUE(told.empty()) << fs::path(told.front()).string();
    } else {
      ASSERT_EQ(told.size(), 1u);
      EXPECT_NE(told[0].find(L"the rename may have taken effect"), std::wstring::npos)
          << fs::path(told[0]).string();
    }
  }
}

// Where room cannot be reserved as allocation alone (refused as not
// implemented, as Wine answers), the reserve grows the file itself: a first
// write that then fails gives the file back its old size, the old bytes
// exactly.
TEST_F(DllCalls, AReserveThatGrewTheFileIsUndoneWhereTheFirstWriteFails) {
  TempDir dir;
  const std::string old = OnDisk(kOldEntries);
  WriteBytes(dir.file(), old);
  // A file of two names is written in place.
  ASSERT_TRUE(CreateHardLinkW((dir.path() / "other-name").c_str(),
                              (dir.path() / "dispid.dat").c_str(), nullptr))
      << GetLastError();
  Ornavel::OpenCreate(dir.str().c_str());
  for (const auto& [id, data] : NewEntries(200)) Ornavel::AddNode(id.c_str(), data.c_str());
  Rules rules;
  rules.allocation_refused = true;
  dll_faults::SetRules(rules);
  dll_faults::Arm(0);
  Ornavel::Store();
  const std::vector<Record> calls = dll_faults::Disarm();
  std::size_t first_write = calls.size();
  for (std::size_t i = 0; i < calls.size() && first_write == calls.size(); ++i) {
    if (calls[i].call == Call::kWrite && OpenerOf(calls, i) == Opener::kInPlace) first_write = i;
  }
  ASSERT_LT(first_write, calls.size()) << Trace(calls);
  WriteBytes(dir.file(), old);
  dll_faults::Arm(static_cast<long>(first_write) + 1, Fault::kFail, ERROR_DISK_FULL);
  Ornavel::Store();
  dll_faults::Disarm();
  dll_faults::SetRules({});
  EXPECT_TRUE(ReadBytes(dir.file()) == old) << ReadBytes(dir.file()).size() << " bytes";
}

// A first Store, where there was no file, whose rename reports failure
// after it took effect: the name's final path is the new file's, however
// either is spelled, and the new content stays.
TEST_F(DllCalls, AFirstStoreWhoseRenameReportsFailureKeepsTheNewFile) {
  TempDir dir;
  Rules rules;
  rules.rename_fails_after_taking_effect = true;
  dll_faults::SetRules(rules);
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode("new", "2");
  Ornavel::Store();
  dll_faults::SetRules({});
  EXPECT_EQ(ReadBytes(dir.file()), "new=2\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// The node file that another program makes at a first Store's rename.
std::wstring made_at_rename;
void MakeTheFileAtTheRename(const std::wstring&) {
  WriteBytes(made_at_rename, "other=1\r\n");
}

// A first Store whose rename, made without replacing, is refused because
// another program made the file meanwhile, and after which the new file's
// place cannot be told (no final path, the look at the name refused): the
// other program's file stays, and the new file is named, left beside it.
TEST_F(DllCalls, ARefusedFirstRenameOfUnknownOutcomeNamesTheNewFileAndKeepsTheOther) {
  TempDir dir;
  made_at_rename = fs::path(dir.file()).wstring();
  Rules rules;
  rules.final_path_refused = true;
  dll_faults::SetRules(rules);
  dll_faults::WatchRenames(MakeTheFileAtTheRename);
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode("new", "2");
  dll_faults::Arm(0);
  Ornavel::Store();
  const std::vector<Record> calls = dll_faults::Disarm();
  const std::size_t rename = FindRename(calls);
  const std::size_t look = Find(calls, Call::kCreateFile, /*on_new_file=*/false, rename);
  ASSERT_LT(look, calls.size()) << Trace(calls);
  for (const auto& entry : fs::directory_iterator(dir.path())) fs::remove(entry.path());

  dll_faults::TakeDebugLines();
  dll_faults::Arm(static_cast<long>(look) + 1, Fault::kFail, ERROR_ACCESS_DENIED);
  Ornavel::Store();
  dll_faults::Disarm();
  dll_faults::WatchRenames(nullptr);
  dll_faults::SetRules({});
  EXPECT_EQ(ReadBytes(dir.file()), "other=1\r\n");
  std::vector<std::string> beside;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename() != "dispid.dat") beside.push_back(entry.path().filename().string());
  }
  ASSERT_EQ(beside.size(), 1u) << "no new file stayed beside";
  const std::vector<std::wstring> told = dll_faults::TakeDebugLines();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find(fs::path(beside[0]).wstring()), std::wstring::npos)
      << fs::path(told[0]).string();
}

// A read that ends before the file's size (a reply cut short) cuts the
// load: the file is not saved over until a load reads it whole.
TEST_F(DllCalls, ALoadWhoseReadEndsEarlyIsNotSavedOver) {
  TempDir dir;
  const std::string old = OnDisk(kOldEntries);
  WriteBytes(dir.file(), old);
  dll_faults::Arm(0);
  Ornavel::OpenCreate(dir.str().c_str());
  const std::vector<Record> calls = dll_faults::Disarm();
  const std::size_t read = Find(calls, Call::kRead);
  ASSERT_LT(read, calls.size()) << Trace(calls);
  Ornavel::Clean();
  dll_faults::Arm(static_cast<long>(read) + 1, Fault::kShort);
  Ornavel::OpenCreate(dir.str().c_str());
  dll_faults::Disarm();
  EXPECT_EQ(Ornavel::HasNode("old"), 0);
  Ornavel::AddNode("new", "3");
  Ornavel::Store();
  EXPECT_EQ(ReadBytes(dir.file()), old) << "a cut load was saved over";
}

// The reserve before writing in place never asks for less room than the
// file holds, which would cut it: a hard-linked file of three entries saved
// with one, its first write failing with a full disk, keeps all three.
TEST_F(DllCalls, TheReserveForASmallerTableDoesNotCutTheFile) {
  TempDir dir;
  const std::string old = OnDisk({{"a", "1"}, {"b", "2"}, {"c", "3"}});
  const auto prepare = [&] {
    WriteBytes(dir.file(), old);
    Ornavel::Clean();
    Ornavel::OpenCreate(dir.str().c_str());
    char b[] = "b", c[] = "c";
    Ornavel::RemoveNode(b);
    Ornavel::RemoveNode(c);
  };
  WriteBytes(dir.file(), old);
  ASSERT_TRUE(CreateHardLinkW((dir.path() / "other-name").c_str(),
                              (dir.path() / "dispid.dat").c_str(), nullptr));
  prepare();
  dll_faults::Arm(0);
  Ornavel::Store();
  const std::vector<Record> calls = dll_faults::Disarm();
  ASSERT_EQ(ReadBytes(dir.file()), "a=1\r\n");
  std::size_t write = calls.size();
  for (std::size_t i = 0; i < calls.size() && write == calls.size(); ++i) {
    if (calls[i].call == Call::kWrite && OpenerOf(calls, i) == Opener::kInPlace) write = i;
  }
  ASSERT_LT(write, calls.size()) << Trace(calls);
  prepare();
  dll_faults::Arm(static_cast<long>(write) + 1, Fault::kFail, ERROR_DISK_FULL);
  Ornavel::Store();
  dll_faults::Disarm();
  EXPECT_EQ(ReadBytes(dir.file()), old);
}

// What another program does to dispid.dat after the save learned it and
// before its rename is seen by the look just before the rename, or refused
// by the rename itself where there was no file: the save learns the file
// as it now is and saves to it, keeping its attributes.
TEST_F(DllCalls, AFileChangedBeforeTheRenameIsSavedAsItNowIs) {
  const auto hidden_theirs_over = [](const TempDir& dir) {
    const fs::path theirs = dir.path() / "theirs.dat";
    WriteBytes(theirs, "theirs=1\r\n");
    SetFileAttributesW(theirs.c_str(), FILE_ATTRIBUTE_HIDDEN);
    MoveFileExW(theirs.c_str(), (dir.path() / "dispid.dat").c_str(), MOVEFILE_REPLACE_EXISTING);
  };
  const struct {
    const char* name;
    bool existing;
    bool at_rename;  // else at the new file's flush
    std::function<void(const TempDir&)> act;
    bool hidden;  // the file keeps the hidden attribute it was given
  } cases[] = {
      {"a hidden file renamed over it", true, false, hidden_theirs_over, true},
      {"a hidden file made where there was none", false, true, hidden_theirs_over, true},
      {"made hidden", true, false,
       [](const TempDir& dir) {
         SetFileAttributesW((dir.path() / "dispid.dat").c_str(), FILE_ATTRIBUTE_HIDDEN);
       },
       true},
      {"its first byte rewritten, a second later", true, false,
       [](const TempDir& dir) {
         const std::wstring file = (dir.path() / "dispid.dat").wstring();
         const HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 7, nullptr,
                                           OPEN_EXISTING, 0, nullptr);
         DWORD written = 0;
         WriteFile(handle, "K", 1, &written, nullptr);
         FILETIME last;
         GetFileTime(handle, nullptr, nullptr, &last);
         ULARGE_INTEGER later = {{last.dwLowDateTime, last.dwHighDateTime}};
         later.QuadPart += 10000000;  // one second
         last = {later.LowPart, later.HighPart};
         SetFileTime(handle, nullptr, nullptr, &last);
         CloseHandle(handle);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto prepare = [&] {
      SetFileAttributesW((dir.path() / "dispid.dat").c_str(), FILE_ATTRIBUTE_NORMAL);
      fs::remove(dir.file());
      if (c.existing) WriteBytes(dir.file(), "keep=2\r\nold=1\r\n");
      Ornavel::Clean();
      Ornavel::OpenCreate(dir.str().c_str());
      Ornavel::AddNode("new", "3");
    };
    prepare();
    dll_faults::Arm(0);
    Ornavel::Store();
    const std::vector<Record> calls = dll_faults::Disarm();
    const std::size_t at =
        c.at_rename ? FindRename(calls) : Find(calls, Call::kFlush, /*on_new_file=*/true);
    ASSERT_LT(at, calls.size()) << Trace(calls);
    prepare();
    dll_faults::TakeDebugLines();
    dll_faults::Arm(0);
    dll_faults::PauseAt(static_cast<long>(at) + 1, [&] { c.act(dir); });
    Ornavel::Store();
    const std::vector<Record> paused = dll_faults::Disarm();
    const std::vector<std::wstring> told = dll_faults::TakeDebugLines();
    EXPECT_TRUE(told.empty()) << fs::path(told.front()).string();
    EXPECT_EQ(ReadBytes(dir.file()), c.existing ? "keep=2\r\nnew=3\r\nold=1\r\n" : "new=3\r\n");
    const DWORD attributes = GetFileAttributesW((dir.path() / "dispid.dat").c_str());
    EXPECT_EQ((attributes & FILE_ATTRIBUTE_HIDDEN) != 0, c.hidden);
    const auto made = std::count_if(paused.begin(), paused.end(), [](const Record& record) {
      return record.call == Call::kCreateFile && record.disposition == CREATE_NEW;
    });
    EXPECT_EQ(made, 2) << "the save did not go again: " << Trace(paused);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  }
}

}  // namespace
}  // namespace ornavel_test

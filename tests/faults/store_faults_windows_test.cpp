// Store, Close and LoadNodes on Windows with each file call that ornavel.dll
// makes failing in turn, through its import table. Whatever fails, the node
// file holds its old content or the new one byte for byte, keeps its
// attributes, nothing is left beside it, the table is unchanged, and the
// next Store without a fault writes the new content; where fopen "w" would
// have written the new content, it is there.

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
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
  std::vector<std::string> TakeLeftovers() const {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(work_)) {
      const std::string name = entry.path().filename().string();
      if (name.rfind(".dispid.dat.", 0) == 0) left.push_back(name);
    }
    for (const auto& name : left) fs::remove(work_ / name);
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
    case Call::kMove:
      errors = {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION,
                ERROR_DISK_FULL, ERROR_NOT_SUPPORTED};
      break;
    case Call::kWrite:
      errors = {ERROR_DISK_FULL, ERROR_ACCESS_DENIED, ERROR_LOCK_VIOLATION};
      break;
    case Call::kRead:
      errors = {ERROR_LOCK_VIOLATION, ERROR_NOT_SUPPORTED};
      break;
    case Call::kFlush:
    case Call::kClose:
    case Call::kGetSize:
    case Call::kSetPointer:
    case Call::kSetEnd:
      errors = {ERROR_DISK_FULL, ERROR_ACCESS_DENIED};
      break;
    case Call::kDelete:
      errors = {ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION};
      break;
    case Call::kGetInformation:
    case Call::kSetInformation:
    case Call::kGetSecurity:
    case Call::kSetSecurity:
      errors = {ERROR_ACCESS_DENIED, ERROR_NOT_SUPPORTED};
      break;
    case Call::kAccess:
      errors = {EACCES};
      break;
  }
  std::vector<Variant> variants;
  for (DWORD error : errors) variants.push_back({Fault::kFail, error});
  if (record.call == Call::kWrite) variants.push_back({Fault::kShort, 0});
  return variants;
}

bool CreatesNewFile(const Record& record) {
  return record.call == Call::kCreateFile && record.disposition == CREATE_NEW;
}

// Whether record opens dispid.dat itself, to learn it or to write it in place.
bool OpensOldFile(const Record& record) {
  return record.call == Call::kCreateFile && record.disposition == OPEN_EXISTING &&
         record.path.size() >= 10 &&
         _wcsicmp(record.path.c_str() + record.path.size() - 10, L"dispid.dat") == 0;
}

// Where calls made the new file, or calls.size() if they made none.
std::size_t NewFileMade(const std::vector<Record>& calls) {
  std::size_t i = 0;
  while (i < calls.size() && !(CreatesNewFile(calls[i]) && !calls[i].failed)) ++i;
  return i;
}

// Whether call i of calls works on the new file. (The system may give it
// the value of a handle closed before.)
bool OnNewFile(const std::vector<Record>& calls, std::size_t i) {
  const std::size_t made = NewFileMade(calls);
  return made < i && i < calls.size() && calls[i].handle == calls[made].returned;
}

bool HeldByAnother(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_LOCK_VIOLATION;
}

// Faults that must not stop the save: a short write goes on, whatever the
// new file cannot be given of the old one's is left, a move refused once is
// made again, and a directory that takes no new file has the old file
// written in place, as fopen "w" would.
bool MustSave(const Scenario& scenario, const Record& record, const Variant& variant) {
  if (variant.fault == Fault::kShort) return true;
  switch (record.call) {
    case Call::kSetInformation:
    case Call::kGetSecurity:
    case Call::kSetSecurity:
      return true;
    case Call::kMove:
      return HeldByAnother(variant.error);
    case Call::kCreateFile:
      return scenario.existing && CreatesNewFile(record) &&
             (variant.error == ERROR_ACCESS_DENIED || variant.error == ERROR_DISK_FULL);
    default:
      return false;
  }
}

// Faults after which only the old content is right: the old file could not
// be learned, or the new one did not reach the disk whole.
bool MustKeepOld(const std::vector<Record>& calls, std::size_t i, const Variant& variant) {
  const Record& record = calls[i];
  if (OpensOldFile(record)) return true;
  if (record.call == Call::kGetInformation) return true;
  return OnNewFile(calls, i) && variant.fault == Fault::kFail &&
         (record.call == Call::kWrite || record.call == Call::kFlush ||
          record.call == Call::kClose);
}

std::string Narrow(const std::wstring& wide) { return fs::path(wide).filename().string(); }

class StoreFaults : public SaveTest<Scenario> {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(dll_faults::Install(), ""); }
  void SetUp() override {
    SaveTest::SetUp();
    dll_faults::SetRules(GetParam().rules);
  }
  void TearDown() override {
    dll_faults::SetRules({});
    SaveTest::TearDown();
  }
  void Populate(const Layout& layout) { SaveTest::Populate(layout.work()); }
};

TEST_P(StoreFaults, EveryCallFailingInTurnLeavesTheOldOrTheNewFile) {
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
    for (const Variant& variant : VariantsOf(calls[n - 1])) {
      layout.Prepare();
      Populate(layout);
      dll_faults::Arm(static_cast<long>(n), variant.fault, variant.error);
      Save();
      const std::vector<Record> faulty = dll_faults::Disarm();
      const Record& record = faulty.at(n - 1);

      std::vector<std::string> wrong;
      const std::optional<std::string> content = layout.Content();
      // An error midway through writing over the old content cannot be
      // helped: that file is left as the error leaves it.
      const bool midway = scenario.rules.no_new_files && variant.fault == Fault::kFail &&
                          (record.call == Call::kWrite || record.call == Call::kSetEnd ||
                           record.call == Call::kSetPointer || record.call == Call::kFlush);
      if (MustSave(scenario, record, variant)) {
        if (content != saved) wrong.push_back("a fault that must not stop the save stopped it");
      } else if (MustKeepOld(faulty, n - 1, variant)) {
        if (content != old) wrong.push_back("replaced without knowing what was there");
      } else if (!midway && content != old && content != saved) {
        wrong.push_back("neither old nor new: " + content.value_or("<none>").substr(0, 60));
      }
      if (content && record.call != Call::kSetInformation && layout.Attributes() != attributes) {
        wrong.push_back("attributes " + std::to_string(layout.Attributes()));
      }
      const std::vector<std::string> left = layout.TakeLeftovers();
      if (!left.empty() && record.call != Call::kDelete) wrong.push_back("left " + left.front());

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
  static void SetUpTestSuite() { ASSERT_EQ(dll_faults::Install(), ""); }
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

// The calls of one faultless Store over an existing file.
std::vector<Record> CallsOfAStore(const TempDir& dir) {
  WriteBytes(dir.file(), "old=1\r\n");
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode("new", "2");
  dll_faults::Arm(0);
  Ornavel::Store();
  return dll_faults::Disarm();
}

// The first call of a kind, or calls.size(); with on_new_file, the first
// on the new file.
std::size_t Find(const std::vector<Record>& calls, Call call, bool on_new_file = false) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].call == call && (!on_new_file || OnNewFile(calls, i))) return i;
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

// Wine keeps neither creation times nor write-through on disk, so the order
// is checked where the DLL meets the system: the new file is written,
// flushed and closed before it is moved, the move asks to be written
// through, and the new file is given the old one's creation time.
TEST_F(DllCalls, TheNewFileIsFlushedAndClosedBeforeAWrittenThroughMove) {
  TempDir dir;
  const std::vector<Record> calls = CallsOfAStore(dir);
  SCOPED_TRACE(Trace(calls));
  ASSERT_LT(NewFileMade(calls), calls.size()) << "no new file beside the old one";
  std::size_t last_write = 0;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].call == Call::kWrite && OnNewFile(calls, i)) last_write = i;
  }
  const std::size_t flush = Find(calls, Call::kFlush, true);
  const std::size_t close = Find(calls, Call::kClose, true);
  const std::size_t move = Find(calls, Call::kMove);
  ASSERT_LT(move, calls.size());
  EXPECT_LT(last_write, flush);
  EXPECT_LT(flush, close);
  EXPECT_LT(close, move);
  EXPECT_TRUE(calls[move].flags & MOVEFILE_WRITE_THROUGH);

  const std::size_t learned = Find(calls, Call::kGetInformation);
  const std::size_t given = Find(calls, Call::kSetInformation, true);
  ASSERT_LT(learned, calls.size());
  ASSERT_LT(given, move) << "the old file's times were not given to the new one";
  EXPECT_EQ(calls[given].flags, static_cast<DWORD>(FileBasicInfo));
  EXPECT_EQ(CompareFileTime(&calls[given].creation_time, &calls[learned].creation_time), 0);
}

// The new file gets the old file's DACL, not the one the directory would
// give it; whether it was inherited from there or set on the file alone.
TEST_F(DllCalls, TheNewFileIsGivenTheOldFilesDacl) {
  TempDir dir;
  const std::vector<Record> calls = CallsOfAStore(dir);
  SCOPED_TRACE(Trace(calls));
  const std::size_t learned = Find(calls, Call::kGetSecurity);
  ASSERT_LT(learned, calls.size()) << "the old file's DACL was not read";
  EXPECT_TRUE(calls[learned].flags & DACL_SECURITY_INFORMATION);
  if (calls[learned].acl.empty()) GTEST_SKIP() << "the old file has no DACL here";
  const std::size_t given = Find(calls, Call::kSetSecurity, true);
  ASSERT_LT(given, Find(calls, Call::kMove)) << "the new file was not given it before the move";
  EXPECT_TRUE(calls[given].flags & DACL_SECURITY_INFORMATION);
  EXPECT_EQ(calls[given].acl, calls[learned].acl);
}

}  // namespace
}  // namespace ornavel_test

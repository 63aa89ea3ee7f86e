// Store and Close with each file system call they make failing in turn, with
// each error that call can report, and with short writes. After each, the
// node file holds what the shared table of outcomes says for that step and
// error (fault_cases.h), keeps its mode, ACL and link, nothing is left
// beside it, the table is unchanged, and the next Store without a fault
// writes the new content.

#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "io_faults.h"
#include "other_user.h"
#include "faults/fault_cases.h"
#include "ornavel.h"
#include "test_support.h"

namespace ornavel_test {
namespace {

using io_faults::Call;
using io_faults::Fault;
using io_faults::Record;

struct Scenario {
  const char* name;
  int nodes;                    // entries the table gets beyond the old file's
  bool existing;                // a node file is there before
  bool link;                    // dispid.dat is a symbolic link to the file
  mode_t file_mode;             // of the node file, old or new
  mode_t dir_mode;              // of the directory the file is in
  bool kept;                    // the file is to be left as it is
  bool close;                   // Close rather than Store
  std::size_t path_length = 0;  // of the path of dispid.dat, if long
  bool acl = false;             // the old file has an ACL beyond its mode
};

constexpr mode_t kNewFileMode = 0644;  // 0666 less the umask of main

const Scenario kScenarios[] = {
    {"NewFile", 1, false, false, kNewFileMode, 0755, false, false},
    {"ExistingFile", 1, true, false, 0640, 0755, false, false},
    {"LargeTable", 20000, true, false, 0600, 0755, false, false},
    {"SymbolicLink", 1, true, true, 0640, 0755, false, false},
    {"ReadOnlyFile", 1, true, false, 0444, 0755, true, false},
    {"UnreadableFile", 1, true, false, 0222, 0755, true, false},
    {"InPlaceFallback", 20000, true, false, 0666, 0555, false, false},
    {"Close", 1, true, false, 0640, 0755, false, true},
    {"LongPath", 1, true, false, 0640, 0755, false, false, 4095},
    {"LongPathNewFile", 1, false, false, kNewFileMode, 0755, false, false, 4090},
    {"FileWithAnAcl", 1, true, false, 0640, 0755, false, false, 0, true},
    {"SearchOnlyDirectory", 1, true, false, 0640, 0333, false, false},
};

void PrintTo(const Scenario& scenario, std::ostream* out) { *out << scenario.name; }

constexpr char kAclName[] = "system.posix_acl_access";

// An ACL in the kernel's form: the owner may read and write, user 12345 and
// the group may read, others nothing (the mode 0640, and one user more).
std::string AnAcl() {
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  const Entry entries[] = {{0x01, 6, ~0u}, {0x02, 4, 12345}, {0x04, 4, ~0u}, {0x10, 4, ~0u},
                           {0x20, 0, ~0u}};
  const std::uint32_t version = 2;
  std::string acl(reinterpret_cast<const char*>(&version), sizeof version);
  for (const Entry& entry : entries) acl.append(reinterpret_cast<const char*>(&entry), sizeof entry);
  return acl;
}

// The ACL of the file at path, or "" for none.
std::string AclOf(const fs::path& path) {
  char acl[256];
  const ssize_t size = ::getxattr(path.c_str(), kAclName, acl, sizeof acl);
  return size > 0 ? std::string(acl, static_cast<std::size_t>(size)) : std::string();
}

// The files of one scenario, made afresh for each case: the working
// directory that OpenCreate gets, and the file that holds the content.
class Layout {
 public:
  explicit Layout(const Scenario& scenario) : scenario_(scenario) {
    work_ = root_.path() / "work";
    if (scenario.path_length > 0) {
      // Directories of up to 200 characters until the path has its length.
      const std::size_t length = scenario.path_length - std::strlen("/dispid.dat");
      std::string path = work_.string();
      while (path.size() < length) {
        const std::size_t left = length - path.size();  // a slash and a name
        path += "/" + std::string(left <= 201 ? left - 1 : left == 202 ? 100 : 200, 'd');
      }
      work_ = path;
    }
    holder_ = scenario.link ? root_.path() / "real" : work_;
    target_ = holder_ / (scenario.link ? "nodes.dat" : "dispid.dat");
  }

  // Makes the files afresh. False where the file system takes no ACL.
  bool Prepare() const {
    std::error_code ignored;
    fs::permissions(holder_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(root_.path() / "work");
    fs::remove_all(root_.path() / "real");
    fs::create_directories(work_);
    fs::create_directories(holder_);
    if (scenario_.link) fs::create_symlink("../real/nodes.dat", work_ / "dispid.dat");
    if (scenario_.existing) {
      WriteBytes(target_, OnDisk(kOldEntries));
      ::chmod(target_.c_str(), scenario_.file_mode);
    }
    if (scenario_.acl) {
      const std::string acl = AnAcl();
      if (::setxattr(target_.c_str(), kAclName, acl.data(), acl.size(), 0) != 0) return false;
    }
    ::chmod(holder_.c_str(), scenario_.dir_mode);
    return true;
  }

  // The content of the node file, if there is one and it can be read.
  std::optional<std::string> Content() const {
    const mode_t mode = ModeOf();
    if (mode == 0) return std::nullopt;
    ::chmod(target_.c_str(), mode | S_IRUSR);
    std::string bytes = ReadBytes(target_);
    ::chmod(target_.c_str(), mode);
    return bytes;
  }

  mode_t ModeOf() const {
    struct stat st;
    return ::stat(target_.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  std::string Acl() const { return AclOf(target_); }

  bool LinkKept() const {
    const fs::path link = work_ / "dispid.dat";
    std::error_code error;
    return !scenario_.link ||
           (fs::is_symlink(link) && fs::read_symlink(link, error) == "../real/nodes.dat");
  }

  // The names of new files left beside the node file; removed once seen.
  std::vector<std::string> TakeLeftovers() const {
    std::vector<std::string> left;
    const std::string prefix = "." + target_.filename().string() + ".";
    ::chmod(holder_.c_str(), 0755);
    for (const auto& entry : fs::directory_iterator(holder_)) {
      const std::string name = entry.path().filename().string();
      if (name.compare(0, prefix.size(), prefix) == 0) left.push_back(name);
    }
    for (const auto& name : left) fs::remove(holder_ / name);
    ::chmod(holder_.c_str(), scenario_.dir_mode);
    return left;
  }

  std::string work() const { return work_.string(); }
  std::string target_name() const { return target_.filename().string(); }

 private:
  const Scenario& scenario_;
  TempDir root_;
  fs::path work_, holder_, target_;
};

std::string Octal(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "0%o", static_cast<unsigned>(mode));
  return text;
}

// A way for call number n to go wrong.
struct Variant {
  Fault fault;
  int error;
};

std::vector<Variant> VariantsOf(const Record& record) {
  std::vector<int> errors;
  switch (record.call) {
    case Call::kOpen:
      errors = {EACCES, EPERM, EINTR, EIO, ENOSPC, EDQUOT, ENAMETOOLONG, EMFILE, EROFS};
      break;
    case Call::kStat:
      errors = {EACCES, EIO, ELOOP, ENAMETOOLONG, ENOMEM, EOVERFLOW};
      break;
    case Call::kReadlink:
      errors = {EACCES, EIO, ELOOP, ENAMETOOLONG, ENOMEM};
      break;
    case Call::kRead:  // a save reads nothing
      errors = {EIO};
      break;
    case Call::kWrite:
      // Room that posix_fallocate reserved cannot run out.
      errors = record.reserved ? std::vector<int>{EIO, EINTR}
                               : std::vector<int>{EIO, ENOSPC, EDQUOT, EFBIG, EINTR};
      break;
    case Call::kFsync:
    case Call::kSyncfs:
      errors = {EIO, ENOSPC, EDQUOT, EINTR};
      break;
    case Call::kSyncRange:
      errors = {EIO, EINVAL, ENOSYS};
      break;
    case Call::kClose:
      errors = {EIO, EINTR, ENOSPC, EDQUOT};
      break;
    case Call::kChmod:
    case Call::kChown:
      errors = {EPERM, ENOTSUP, EIO, EROFS};
      break;
    case Call::kXattr:
      errors = {EPERM, ENOTSUP, EIO, ENOSPC};
      break;
    case Call::kRename:
      errors = {EACCES, EPERM, EIO, ENOSPC, EDQUOT, EROFS, EBUSY, ETXTBSY, EXDEV};
      break;
    case Call::kUnlink:
      errors = {EACCES, EPERM, EIO, EBUSY};
      break;
    case Call::kTruncate:
      errors = {EIO, EINTR, EPERM, EFBIG};
      break;
    case Call::kFallocate:
      errors = {ENOSPC, EDQUOT, EIO, EINTR, EFBIG, EOPNOTSUPP};
      break;
  }
  std::vector<Variant> variants;
  for (int error : errors) variants.push_back({Fault::kFail, error});
  if (record.call == Call::kWrite) variants.push_back({Fault::kShort, 0});
  return variants;
}

ErrorKind KindOf(const Variant& variant) {
  if (variant.fault == Fault::kShort) return ErrorKind::kShort;
  switch (variant.error) {
    case EINTR: return ErrorKind::kInterrupted;
    case ENOSPC: case EDQUOT: return ErrorKind::kRoom;
    case EACCES: case EPERM: case EBUSY: case ETXTBSY: return ErrorKind::kRights;
    case EOPNOTSUPP: return ErrorKind::kUnsupported;
    case ENAMETOOLONG: return ErrorKind::kLongName;
    default: return ErrorKind::kOther;
  }
}

// Whether record is the creation of the new file beside the node file.
bool CreatesNewFile(const Record& record) {
  const std::string name = fs::path(record.path).filename().string();
  return record.call == Call::kOpen && name.size() > 1 && name[0] == '.' && name != "..";
}

// The descriptors of one save, from its calls.
struct Descriptors {
  long dir = -1;    // the old file's directory
  long old = -1;    // the old file, for reading and writing
  long fresh = -1;  // the new file
};

Descriptors DescriptorsOf(const std::vector<Record>& calls, const std::string& target) {
  Descriptors fds;
  for (const Record& record : calls) {
    if (record.call != Call::kOpen || record.result != 0) continue;
    if (CreatesNewFile(record)) {
      fds.fresh = record.returned;
    } else if (fs::path(record.path).filename() == target) {
      fds.old = record.returned;
    } else if (fds.dir < 0) {
      fds.dir = record.returned;
    }
  }
  return fds;
}

// The part of the save that call i of calls belongs to.
SaveStep StepOf(const std::vector<Record>& calls, std::size_t i, const Descriptors& fds,
                const std::string& target) {
  const Record& record = calls[i];
  const bool on_new = fds.fresh >= 0 && record.fd == fds.fresh;
  const bool on_old = fds.old >= 0 && record.fd == fds.old;
  const auto in_place_before = [&] {
    return std::any_of(calls.begin(), calls.begin() + static_cast<long>(i), [&](const Record& r) {
      return r.fd == fds.old && (r.call == Call::kWrite || r.call == Call::kFallocate);
    });
  };
  switch (record.call) {
    case Call::kOpen:
      if (CreatesNewFile(record)) return SaveStep::kCreate;
      if (fs::path(record.path).filename() == target) return SaveStep::kLearn;
      // The directory, for reading; opened again for searching only, where
      // it may not be read, and then there is no other way in.
      return std::any_of(calls.begin(), calls.begin() + static_cast<long>(i),
                         [](const Record& r) { return r.call == Call::kOpen; })
                 ? SaveStep::kLearn
                 : SaveStep::kOpenDirectory;
    case Call::kStat: {
      if (on_new) return SaveStep::kLookAtNew;
      const bool written_in_place =
          std::any_of(calls.begin(), calls.begin() + static_cast<long>(i),
                      [&](const Record& r) { return r.call == Call::kWrite && r.fd == fds.old; });
      if (written_in_place) return SaveStep::kLookAfterInPlace;
      // The learn ends with the state of the old file, taken from it once it
      // is open; every look after that is a look before an act.
      const auto opened = std::find_if(calls.begin(), calls.begin() + static_cast<long>(i),
                                       [&](const Record& r) {
                                         return r.call == Call::kOpen && r.result == 0 &&
                                                r.returned == fds.old;
                                       });
      const long since = static_cast<long>(i) - (opened - calls.begin());
      return opened == calls.begin() + static_cast<long>(i) || since <= 1 ? SaveStep::kLearn
                                                                           : SaveStep::kLookAgain;
    }
    case Call::kReadlink:
      return SaveStep::kLearn;
    case Call::kChmod:
    case Call::kChown:
    case Call::kXattr:
      return SaveStep::kCarryOver;
    case Call::kWrite:
      if (on_new) return SaveStep::kWrite;
      return std::any_of(calls.begin(), calls.begin() + static_cast<long>(i),
                         [&](const Record& r) { return r.call == Call::kWrite && r.fd == fds.old; })
                 ? SaveStep::kWriteInPlace
                 : SaveStep::kFirstWriteInPlace;
    case Call::kFsync:
      if (on_new) return SaveStep::kSync;
      return on_old ? SaveStep::kSyncInPlace : SaveStep::kSyncDirectory;
    case Call::kSyncfs:
      return SaveStep::kSyncDirectory;
    case Call::kSyncRange:
      return SaveStep::kHint;
    case Call::kClose:
      if (on_new) {
        const bool renamed =
            std::any_of(calls.begin(), calls.begin() + static_cast<long>(i),
                        [](const Record& r) { return r.call == Call::kRename && r.result == 0; });
        return renamed ? SaveStep::kCloseNew : SaveStep::kClose;
      }
      return on_old && in_place_before() ? SaveStep::kCloseInPlace : SaveStep::kOther;
    case Call::kRename:
      return SaveStep::kRename;
    case Call::kUnlink:
      return SaveStep::kRemove;
    case Call::kTruncate:
      return SaveStep::kCutToSize;
    case Call::kFallocate:
      return SaveStep::kReserve;
    case Call::kRead:
      return SaveStep::kOther;
  }
  return SaveStep::kOther;
}

class StoreFaults : public SaveTest<Scenario> {
 protected:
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

  if (!layout.Prepare()) GTEST_SKIP() << "no ACLs here: " << std::strerror(errno);
  const std::string acl = layout.Acl();
  Populate(layout);
  io_faults::Arm(0);
  Save();
  const std::vector<Record> calls = io_faults::Disarm();
  ASSERT_EQ(layout.Content(), saved) << "without a fault";
  ASSERT_EQ(layout.ModeOf(), scenario.file_mode);
  ASSERT_EQ(layout.Acl(), acl);
  // A file that could not be read is not even looked at again.
  if (scenario.name == std::string("UnreadableFile") && calls.empty()) return;
  ASSERT_FALSE(calls.empty());
  const Descriptors fds = DescriptorsOf(calls, layout.target_name());

  int failures = 0;
  for (std::size_t n = 1; n <= calls.size() && failures < 10; ++n) {
    const Record& record = calls[n - 1];
    const SaveStep step = StepOf(calls, n - 1, fds, layout.target_name());
    for (const Variant& variant : VariantsOf(record)) {
      layout.Prepare();
      Populate(layout);
      io_faults::Arm(static_cast<long>(n), variant.fault, variant.error);
      Save();
      io_faults::Disarm();

      std::vector<std::string> wrong;
      const std::optional<std::string> content = layout.Content();
      const Outcome outcome =
          scenario.kept ? Outcome::kOld : Expected(step, KindOf(variant), scenario.existing);
      if (const std::string missed = Misses(outcome, content, old, saved); !missed.empty()) {
        wrong.push_back(missed);
      }
      if (content && layout.ModeOf() != scenario.file_mode) {
        wrong.push_back("mode " + Octal(layout.ModeOf()));
      }
      if (content && layout.Acl() != acl) wrong.push_back("the ACL changed");
      if (!layout.LinkKept()) wrong.push_back("the link is gone");
      const std::vector<std::string> left = layout.TakeLeftovers();
      if (!left.empty() && step != SaveStep::kRemove) wrong.push_back("left " + left.front());

      CheckNextSave(layout, saved, &wrong);
      if (!wrong.empty()) {
        ADD_FAILURE() << "call " << n << " of " << calls.size() << ": "
                      << io_faults::NameOf(record.call) << " "
                      << fs::path(record.path).filename().string() << ", "
                      << (variant.fault == Fault::kShort ? "short" : std::strerror(variant.error))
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

const Scenario& Named(const std::string& name) {
  for (const Scenario& scenario : kScenarios) {
    if (name == scenario.name) return scenario;
  }
  throw std::invalid_argument(name);
}

// The position of the first call of a kind from position from on, or
// calls.size() if there is none.
std::size_t Find(const std::vector<Record>& calls, std::size_t from, Call call) {
  while (from < calls.size() && calls[from].call != call) ++from;
  return from;
}

// The position of the last call of a kind, or calls.size() if there is none.
std::size_t FindLast(const std::vector<Record>& calls, Call call) {
  for (std::size_t i = calls.size(); i > 0; --i) {
    if (calls[i - 1].call == call) return i - 1;
  }
  return calls.size();
}

// The calls of one faultless Store in the layout, with the table as loaded
// and one entry more.
std::vector<Record> CallsOfAStore(const Layout& layout) {
  layout.Prepare();
  Ornavel::OpenCreate(layout.work().c_str());
  Ornavel::AddNode("new", "3");
  io_faults::Arm(0);
  Ornavel::Store();
  return io_faults::Disarm();
}

std::string Trace(const std::vector<Record>& calls) {
  std::string trace;
  for (const Record& record : calls) {
    trace += std::string(io_faults::NameOf(record.call)) + "(" + std::to_string(record.fd) +
             (record.path.empty() ? "" : ", " + fs::path(record.path).filename().string()) + ") ";
  }
  return trace;
}

// The new file reaches the disk before it is renamed over the old one, and
// the rename reaches it with the directory.
TEST(StoreOrder, TheNewFileIsSyncedBeforeTheRenameAndTheDirectoryAfterIt) {
  const std::vector<Record> calls = CallsOfAStore(Layout(Named("ExistingFile")));
  SCOPED_TRACE(Trace(calls));
  ASSERT_TRUE(std::any_of(calls.begin(), calls.end(), [](const Record& r) {
    return r.call == Call::kOpen && r.path.rfind(".dispid.dat.", 0) == 0;
  })) << "no new file beside the old one";
  const std::size_t last_write = FindLast(calls, Call::kWrite);
  const std::size_t rename = Find(calls, 0, Call::kRename);
  ASSERT_LT(last_write, calls.size());
  ASSERT_LT(rename, calls.size());
  const std::size_t sync = Find(calls, last_write, Call::kFsync);
  EXPECT_LT(sync, rename);
  ASSERT_LT(sync, calls.size());
  EXPECT_EQ(calls[sync].fd, calls[last_write].fd) << "the new file is the one synced";
  const std::size_t dir_sync = Find(calls, rename, Call::kFsync);
  ASSERT_LT(dir_sync, calls.size()) << "the directory is synced after the rename";
  EXPECT_EQ(calls[dir_sync].fd, calls[rename].fd);
}

// In a directory that this process may write and search but not read, the
// directory cannot be opened to be synced: its file system is synced after
// the rename instead, through the new file.
TEST(StoreOrder, TheRenameIsMadeDurableInADirectoryThatCannotBeRead) {
  const Layout layout(Named("SearchOnlyDirectory"));
  const std::vector<Record> calls = CallsOfAStore(layout);
  SCOPED_TRACE(Trace(calls));
  EXPECT_EQ(layout.Content(), "keep=2\r\nnew=3\r\nold=1\r\n");
  const std::size_t rename = Find(calls, 0, Call::kRename);
  ASSERT_LT(rename, calls.size());
  const std::size_t synced = Find(calls, rename, Call::kSyncfs);
  ASSERT_LT(synced, calls.size()) << "nothing reached the disk after the rename";
  EXPECT_EQ(calls[synced].result, 0);
  // Through a descriptor of the new file kept past its close (a copy of
  // it, which the shim does not see made): not the old file's or the
  // directory's, which may only be searched.
  const Descriptors fds = DescriptorsOf(calls, "dispid.dat");
  EXPECT_NE(calls[synced].fd, fds.old);
  EXPECT_NE(calls[synced].fd, fds.dir);
  EXPECT_LT(Find(calls, 0, Call::kClose), rename) << "the new file was not closed before";
}

// The new file is closed, and its close checked, before the rename: what a
// file system reports only there (NFS: an I/O error, no room) keeps the old
// file, or sends the save in place where the plain write would still fit.
TEST(StoreOrder, TheNewFileIsClosedAndCheckedBeforeTheRename) {
  const Layout layout(Named("ExistingFile"));
  const std::vector<Record> calls = CallsOfAStore(layout);
  const long fresh = DescriptorsOf(calls, "dispid.dat").fresh;
  std::size_t close = calls.size();
  for (std::size_t i = 0; i < calls.size() && close == calls.size(); ++i) {
    if (calls[i].call == Call::kClose && calls[i].fd == fresh) close = i;
  }
  ASSERT_LT(close, Find(calls, 0, Call::kRename)) << Trace(calls);
  for (const auto& [error, content] :
       {std::pair<int, const char*>{EIO, "keep=2\r\nold=1\r\n"},
        std::pair<int, const char*>{ENOSPC, "keep=2\r\nnew=3\r\nold=1\r\n"}}) {
    SCOPED_TRACE(std::strerror(error));
    layout.Prepare();
    Ornavel::Clean();
    Ornavel::OpenCreate(layout.work().c_str());
    Ornavel::AddNode("new", "3");
    io_faults::Arm(static_cast<long>(close + 1), Fault::kFail, error);
    Ornavel::Store();
    io_faults::Disarm();
    EXPECT_EQ(layout.Content(), content);
    EXPECT_TRUE(layout.TakeLeftovers().empty());
  }
}

// A large table's new file is sent on its way to the disk as it is written,
// a step at a time, and synced all the same; a file written in place is not.
TEST(StoreOrder, TheNewFileIsWrittenBackAsItIsWritten) {
  const Layout layout(Named("LargeTable"));
  layout.Prepare();
  Ornavel::Clean();
  Ornavel::OpenCreate(layout.work().c_str());
  for (const auto& [id, data] : NewEntries(60000)) Ornavel::AddNode(id.c_str(), data.c_str());
  io_faults::Arm(0);
  Ornavel::Store();  // some 4 MiB
  const std::vector<Record> calls = io_faults::Disarm();
  Ornavel::Clean();
  const std::size_t first = Find(calls, 0, Call::kSyncRange);
  ASSERT_LT(first, calls.size()) << "no early writeback";
  const long new_fd = DescriptorsOf(calls, "dispid.dat").fresh;
  EXPECT_EQ(calls[first].fd, new_fd);
  EXPECT_LT(first, Find(calls, first, Call::kFsync));
  EXPECT_LT(Find(calls, first, Call::kFsync), calls.size());

  const std::vector<Record> in_place = CallsOfAStore(Layout(Named("InPlaceFallback")));
  EXPECT_EQ(Find(in_place, 0, Call::kSyncRange), in_place.size()) << Trace(in_place);
}

// Writing over the old content: the room is reserved before the first byte
// is written, and the file is cut to size and synced after the last.
TEST(StoreOrder, TheInPlaceFallbackReservesFirstAndSyncsLast) {
  const Layout layout(Named("InPlaceFallback"));
  const std::vector<Record> calls = CallsOfAStore(layout);
  SCOPED_TRACE(Trace(calls));
  const std::size_t reserve = Find(calls, 0, Call::kFallocate);
  const std::size_t write = Find(calls, 0, Call::kWrite);
  ASSERT_LT(write, calls.size());
  EXPECT_LT(reserve, write);
  EXPECT_TRUE(calls[write].reserved);
  const std::size_t cut = Find(calls, FindLast(calls, Call::kWrite), Call::kTruncate);
  EXPECT_LT(cut, calls.size());
  EXPECT_LT(Find(calls, cut, Call::kFsync), calls.size());
  EXPECT_EQ(layout.Content(), "keep=2\r\nnew=3\r\nold=1\r\n");
}

// A file system without Unix modes refuses every chmod: each Store saves all
// the same, and so does Close.
TEST(FileSystemWithoutModes, EverySaveStillTakes) {
  const Layout layout(Named("ExistingFile"));
  layout.Prepare();
  Ornavel::Clean();
  Ornavel::OpenCreate(layout.work().c_str());
  io_faults::FailEvery(Call::kChmod, EPERM);
  Ornavel::AddNode("a", "1");
  Ornavel::Store();
  Ornavel::AddNode("b", "2");
  Ornavel::Store();
  Ornavel::AddNode("c", "3");
  Ornavel::Close();
  const std::vector<Record> calls = io_faults::Disarm();
  EXPECT_LT(Find(calls, 0, Call::kChmod), calls.size());
  EXPECT_EQ(layout.Content(), "a=1\r\nb=2\r\nc=3\r\nkeep=2\r\nold=1\r\n");
  EXPECT_TRUE(layout.TakeLeftovers().empty());
}

// The new file starts with the old file's permission bits, so that it is
// never open to more users than the old one, even for a moment; and where
// the mode cannot be set afterwards, the file keeps those bits.
TEST(NewFileMode, IsTheOldFilesFromTheStart) {
  const Layout layout(Named("ExistingFile"));  // a file of mode 0640
  const std::vector<Record> calls = CallsOfAStore(layout);
  const auto create = std::find_if(calls.begin(), calls.end(), CreatesNewFile);
  ASSERT_NE(create, calls.end()) << Trace(calls);
  EXPECT_EQ(create->mode, 0640u);

  layout.Prepare();
  Ornavel::Clean();
  Ornavel::OpenCreate(layout.work().c_str());
  Ornavel::AddNode("new", "3");
  io_faults::FailEvery(Call::kChmod, EPERM);
  Ornavel::Store();
  io_faults::Disarm();
  EXPECT_EQ(layout.Content(), "keep=2\r\nnew=3\r\nold=1\r\n");
  EXPECT_EQ(layout.ModeOf(), 0640u);
}

// A load that an error cut short leaves the file as it is: the table may
// lack what was not read. A load that reads the file whole lets Store
// write again.
TEST(CutLoad, LeavesTheFileUntilALoadReadsItWhole) {
  const Layout layout(Named("LargeTable"));
  layout.Prepare();
  // More than one block of the reader, so that a read can fail midway.
  std::string big = OnDisk(kOldEntries);
  for (int i = 0; i < 60000; ++i) big += "z" + std::to_string(i) + "=" + std::string(20, 'y') + "\r\n";
  WriteBytes(fs::path(layout.work()) / "dispid.dat", big);

  Ornavel::Clean();
  io_faults::Arm(0);
  Ornavel::OpenCreate(layout.work().c_str());
  const std::vector<Record> calls = io_faults::Disarm();
  std::vector<long> reads;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].call == Call::kRead) reads.push_back(static_cast<long>(i + 1));
  }
  ASSERT_GE(reads.size(), 2u) << Trace(calls);
  // The look for the file failing for another reason than its absence: the
  // file is not taken for missing.
  const long look = static_cast<long>(Find(calls, 0, Call::kStat)) + 1;
  ASSERT_LT(look, reads[0]) << Trace(calls);
  Ornavel::Clean();
  io_faults::Arm(look, Fault::kFail, EIO);
  Ornavel::OpenCreate(layout.work().c_str());
  io_faults::Disarm();
  EXPECT_EQ(Ornavel::HasNode("z59999"), 1)
      << "a file that could not be looked at was taken for none";

  // At the first read, and midway; failing, or ending before the file's
  // end as a network file system's reply cut short does.
  const std::pair<long, Fault> cuts[] = {{reads[0], Fault::kFail}, {reads[1], Fault::kFail},
                                         {reads[0], Fault::kShort}, {reads[1], Fault::kShort}};
  for (const auto& [n, fault] : cuts) {
    SCOPED_TRACE("read " + std::to_string(n) + (fault == Fault::kShort ? ", ended" : ", failed"));
    Ornavel::Clean();
    io_faults::Arm(n, fault, EIO);
    Ornavel::OpenCreate(layout.work().c_str());
    io_faults::Disarm();
    Ornavel::AddNode("new", "3");
    Ornavel::Store();
    // (Compared whole: a diff of the two would be too large to show.)
    EXPECT_TRUE(layout.Content() == big) << "a cut load was saved over";
    Ornavel::Close();
    EXPECT_TRUE(layout.Content() == big) << "a cut load was saved over by Close";
    EXPECT_EQ(Ornavel::HasNode("new"), 0);

    Ornavel::AddNode("new", "3");
    Ornavel::LoadNodes();  // whole, this time
    Ornavel::Store();
    const std::optional<std::string> content = layout.Content();
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(content->size(), big.size() + std::strlen("new=3\r\n"));
    WriteBytes(fs::path(layout.work()) / "dispid.dat", big);
  }
}

// The calls of one faultless Store in dir, with the table as loaded and
// one entry more.
std::vector<Record> CallsOfAStoreIn(const TempDir& dir, const char* id, const char* data) {
  Ornavel::Clean();
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode(id, data);
  io_faults::Arm(0);
  Ornavel::Store();
  return io_faults::Disarm();
}

ino_t InodeOf(const fs::path& path) {
  struct stat st = {};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

// A save in dir after the change make, with one entry more; whether it
// renamed a new file over the old one (a new inode).
bool SavedByANewFile(const TempDir& dir, const std::function<void()>& during = {}) {
  const ino_t before = InodeOf(dir.file());
  Ornavel::Clean();
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode("new", "3");
  if (during) during();
  Ornavel::Store();
  io_faults::Disarm();
  EXPECT_EQ(ReadBytes(dir.file()), "keep=2\r\nnew=3\r\nold=1\r\n");
  return InodeOf(dir.file()) != before;
}

// ACLs decide by what they grant. A file system without them still takes a
// new file; a default ACL of the directory does not stay on the saved file
// of none; and a new file whose ACL differs from the old one's in its
// entries, though not in their number, is not renamed over it.
TEST(Acls, TheyDecideByWhatTheyGrant) {
  {
    SCOPED_TRACE("no ACLs on the file system");
    TempDir dir;
    WriteBytes(dir.file(), OnDisk(kOldEntries));
    EXPECT_TRUE(SavedByANewFile(dir, [] { io_faults::FailEvery(Call::kXattr, ENOTSUP); }));
  }
  const std::string acl = AnAcl();
  TempDir probe;
  if (::setxattr(probe.str().c_str(), "system.posix_acl_default", acl.data(), acl.size(), 0) !=
      0) {
    GTEST_SKIP() << "no default ACLs here: " << std::strerror(errno);
  }
  {
    SCOPED_TRACE("a default ACL, a file of none");
    TempDir dir;
    WriteBytes(dir.file(), OnDisk(kOldEntries));
    ASSERT_EQ(::setxattr(dir.str().c_str(), "system.posix_acl_default", acl.data(), acl.size(),
                         0),
              0);
    EXPECT_TRUE(SavedByANewFile(dir));
    EXPECT_EQ(AclOf(dir.file()), "");
  }
  {
    SCOPED_TRACE("an ACL not copied, and one of as many entries inherited");
    TempDir dir;
    WriteBytes(dir.file(), OnDisk(kOldEntries));
    std::string other = acl;
    other[4 + 8 + 4] = static_cast<char>(0x31);  // user 12345 becomes user 12337
    ASSERT_EQ(::setxattr(dir.file().c_str(), kAclName, acl.data(), acl.size(), 0), 0);
    ASSERT_EQ(::setxattr(dir.str().c_str(), "system.posix_acl_default", other.data(),
                         other.size(), 0),
              0);
    // The one call that gives the new file the old file's ACL is refused.
    const std::vector<Record> calls = CallsOfAStoreIn(dir, "new", "3");
    const long fresh = DescriptorsOf(calls, "dispid.dat").fresh;
    long copy = 0;
    for (std::size_t i = 0; i < calls.size() && copy == 0; ++i) {
      if (calls[i].call == Call::kXattr && calls[i].fd == fresh && calls[i].path == kAclName) {
        copy = static_cast<long>(i + 1);
      }
    }
    ASSERT_GT(copy, 0) << Trace(calls);
    WriteBytes(dir.file(), OnDisk(kOldEntries));
    EXPECT_FALSE(SavedByANewFile(dir, [&] { io_faults::Arm(copy, Fault::kFail, EPERM); }))
        << "renamed over with another user's ACL";
    EXPECT_EQ(AclOf(dir.file()), acl);
  }
}

// Where a save's act is to be paused: the position (from 1) of a call
// among those of a faultless save, or 0 for none.
using Moment = std::function<long(const std::vector<Record>&)>;

// Just before the first call of a kind.
Moment AtFirst(Call call) {
  return [call](const std::vector<Record>& calls) {
    const std::size_t at = Find(calls, 0, call);
    return at < calls.size() ? static_cast<long>(at) + 1 : 0;
  };
}

// The look at the node file's name before an act (the learn looks at the
// path as given, and then at the file it opened).
bool IsLook(const Record& record) {
  return record.call == Call::kStat && record.path == "dispid.dat";
}

// Just before the first look.
long AtTheFirstLook(const std::vector<Record>& calls) {
  const auto it = std::find_if(calls.begin(), calls.end(), IsLook);
  return it == calls.end() ? 0 : static_cast<long>(it - calls.begin()) + 1;
}

// Just before the look that comes before the first call of a kind.
Moment AtTheLookBefore(Call call) {
  return [call](const std::vector<Record>& calls) -> long {
    for (std::size_t i = Find(calls, 0, call); i-- > 0;) {
      if (IsLook(calls[i])) return static_cast<long>(i) + 1;
    }
    return 0;
  };
}

// A host's Store in dir, the entry new=3 added to what it loads, with act
// run at a moment of a faultless Store (prepare makes the files afresh
// before each).
void StoreWithAnActAt(const TempDir& dir, const std::function<void()>& prepare,
                      const Moment& moment, const std::function<void()>& act,
                      const std::function<void()>& faults = [] {}) {
  const auto store = [&](const std::function<void()>& pause) {
    prepare();
    Ornavel::Clean();
    Ornavel::OpenCreate(dir.str().c_str());
    Ornavel::AddNode("new", "3");
    io_faults::Arm(0);
    faults();
    pause();
    Ornavel::Store();
    return io_faults::Disarm();
  };
  const std::vector<Record> calls = store([] {});
  const long at = moment(calls);
  ASSERT_GT(at, 0) << Trace(calls);
  store([&] { io_faults::PauseAt(at, act); });
}

mode_t ModeOfPath(const fs::path& path) {
  struct stat st = {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// A host's save in place reaches the file that its name leads to, and only
// that: where the name came to lead elsewhere, or nowhere, before the first
// byte (at the look, at the reserve, also one that grows the file where
// the file system reserves no room within its end), nothing is written to
// the file learned, and the save learns what is there and goes again.
TEST(InPlace, AHostsSaveReachesTheFileThatIsThereAndNoOther) {
  const std::string old = OnDisk(kOldEntries);
  const auto theirs_over = [](const TempDir& dir) {
    WriteBytes(dir.file() + ".theirs", "theirs=1\r\n");
    fs::rename(dir.file() + ".theirs", dir.file());
  };
  const struct {
    const char* name;
    Moment at;
    std::function<void(const TempDir&)> act;
    bool growing = false;  // the reserve grows the file
  } cases[] = {
      {"another program's file renamed over it, at the look", AtTheFirstLook, theirs_over},
      {"another program's file renamed over it, at the look, the reserve growing the file",
       AtTheFirstLook, theirs_over, true},
      {"another program's file renamed over it, at the reserve", AtFirst(Call::kFallocate),
       theirs_over},
      {"removed, at the look", AtTheFirstLook, [](const TempDir& dir) { fs::remove(dir.file()); }},
      {"moved aside for a new one, at the reserve", AtFirst(Call::kFallocate),
       [&](const TempDir& dir) {
         fs::rename(dir.file(), dir.path() / "keep.dat");
         WriteBytes(dir.file(), "theirs=1\r\n");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path other = dir.path() / "other-name";
    StoreWithAnActAt(
        dir,
        [&] {
          fs::remove(dir.file());
          fs::remove(other);
          fs::remove(dir.path() / "keep.dat");
          WriteBytes(dir.file(), old);
          fs::create_hard_link(dir.file(), other);  // written in place
        },
        c.at, [&] { c.act(dir); },
        [&] {
          if (c.growing) io_faults::AlsoFail(Call::kFallocate, 1, EOPNOTSUPP);
        });
    EXPECT_EQ(ReadBytes(dir.file()), "keep=2\r\nnew=3\r\nold=1\r\n");
    EXPECT_EQ(ReadBytes(other), old) << "the file learned, which the name no longer led to, was written";
  }
}

// What another program changes of the file while a save works stays: who
// may read it and its names, seen by the look before the rename in the time
// of the last change of the file's state, and a file of its own put at the
// name; the save goes again with the file as it now is, as the plain write
// would.
TEST(Looks, WhatAnotherProgramChangedDuringASaveStays) {
  const std::string acl = AnAcl();
  const struct {
    const char* name;
    Moment at;
    std::function<void(const TempDir&)> act;
    std::function<std::string(const TempDir&)> wrong;
  } cases[] = {
      {"made 0600", AtFirst(Call::kFsync),
       [](const TempDir& dir) { ::chmod(dir.file().c_str(), 0600); },
       [](const TempDir& dir) {
         return ModeOfPath(dir.file()) == 0600 ? "" : "mode " + Octal(ModeOfPath(dir.file()));
       }},
      {"given an ACL", AtFirst(Call::kFsync),
       [&](const TempDir& dir) {
         ASSERT_EQ(::setxattr(dir.file().c_str(), kAclName, acl.data(), acl.size(), 0), 0);
       },
       [&](const TempDir& dir) { return AclOf(dir.file()) == acl ? "" : "the ACL is gone"; }},
      {"given a second name", AtFirst(Call::kFsync),
       [](const TempDir& dir) { fs::create_hard_link(dir.file(), dir.path() / "twin.dat"); },
       [](const TempDir& dir) {
         const std::string twin = ReadBytes(dir.path() / "twin.dat");
         return twin == ReadBytes(dir.file()) ? "" : "twin.dat holds " + twin;
       }},
      {"replaced by a file of mode 0600, at the look before the rename",
       AtTheLookBefore(Call::kRename),
       [](const TempDir& dir) {
         WriteBytes(dir.file() + ".theirs", "theirs=1\r\n");
         ::chmod((dir.file() + ".theirs").c_str(), 0600);
         fs::rename(dir.file() + ".theirs", dir.file());
       },
       [](const TempDir& dir) {
         return ModeOfPath(dir.file()) == 0600 ? "" : "mode " + Octal(ModeOfPath(dir.file()));
       }},
  };
  TempDir probe;
  WriteBytes(probe.file(), "");
  const bool acls = ::setxattr(probe.file().c_str(), kAclName, acl.data(), acl.size(), 0) == 0;
  for (const auto& c : cases) {
    if (!acls && std::string(c.name) == "given an ACL") continue;
    SCOPED_TRACE(c.name);
    TempDir dir;
    StoreWithAnActAt(
        dir,
        [&] {
          fs::remove(dir.file());
          fs::remove(dir.path() / "twin.dat");
          WriteBytes(dir.file(), OnDisk(kOldEntries));
          ::chmod(dir.file().c_str(), 0644);
        },
        c.at, [&] { c.act(dir); });
    EXPECT_EQ(ReadBytes(dir.file()), "keep=2\r\nnew=3\r\nold=1\r\n");
    EXPECT_EQ(c.wrong(dir), "");
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "dispid.dat" || name == "twin.dat") << "left " << name;
    }
  }
}

// Where dispid.dat is a link, each look follows it again: a link made to
// lead elsewhere while the save works is seen, and the file it now leads to
// gets the content; the file it led to is not replaced.
TEST(Looks, ALinkMadeToLeadElsewhereIsFollowedAgain) {
  TempDir dir;
  StoreWithAnActAt(
      dir,
      [&] {
        fs::remove(dir.file());
        WriteBytes(dir.path() / "a.dat", OnDisk(kOldEntries));
        WriteBytes(dir.path() / "b.dat", "theirs=1\r\n");
        fs::create_symlink("a.dat", dir.file());
      },
      AtFirst(Call::kFsync),
      [&] {
        fs::remove(dir.file());
        fs::create_symlink("b.dat", dir.file());
      });
  EXPECT_EQ(fs::read_symlink(dir.file()), "b.dat");
  EXPECT_EQ(ReadBytes(dir.path() / "a.dat"), OnDisk(kOldEntries)) << "the file it led to was replaced";
  EXPECT_EQ(ReadBytes(dir.path() / "b.dat"), "keep=2\r\nnew=3\r\nold=1\r\n");
}

// A host's save that finds the file changed at its looks learns it again
// and goes once more; where it changes again, the save gives up, and says
// so: the file changed while it was being saved, and nothing was written.
TEST(Looks, AFileThatKeepsChangingIsLeftAndToldOf) {
  TempDir dir;
  WriteBytes(dir.file(), OnDisk(kOldEntries));
  Ornavel::Clean();
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode("new", "3");
  int saves = 0;
  ::setenv("ORNAVEL_DEBUG", "1", 1);
  testing::internal::CaptureStderr();
  io_faults::Arm(0);
  io_faults::PauseBefore(Call::kStat, [&] {
    const std::string theirs = "theirs=" + std::to_string(++saves) + "\r\n";
    WriteBytes(dir.file() + ".theirs", theirs);
    fs::rename(dir.file() + ".theirs", dir.file());
  });
  Ornavel::Store();
  io_faults::Disarm();
  const std::string told = testing::internal::GetCapturedStderr();
  ::unsetenv("ORNAVEL_DEBUG");
  EXPECT_EQ(ReadBytes(dir.file()), "theirs=" + std::to_string(saves) + "\r\n");
  EXPECT_EQ(told, "ornavel: could not write " + dir.file() +
                      ": changed while it was being saved; nothing was written\n");
}

// Where there was no file when the save learned, and another program makes
// one before the rename, the rename replaces nothing: the save learns what
// is there and saves to it as the plain write would, keeping its mode and
// its links, or leaves it where it may not be written.
TEST(Looks, AFileMadeWhereThereWasNoneIsNotReplaced) {
  const struct {
    const char* name;
    std::function<void(const TempDir&)> act;
    std::function<std::string(const TempDir&)> wrong;
  } cases[] = {
      {"a file of mode 0600",
       [](const TempDir& dir) {
         WriteBytes(dir.file(), "theirs=1\r\n");
         ::chmod(dir.file().c_str(), 0600);
       },
       [](const TempDir& dir) -> std::string {
         if (ReadBytes(dir.file()) != "new=3\r\n") return "holds " + ReadBytes(dir.file());
         return ModeOfPath(dir.file()) == 0600 ? "" : "mode " + Octal(ModeOfPath(dir.file()));
       }},
      {"a symbolic link to another file",
       [](const TempDir& dir) {
         WriteBytes(dir.path() / "other.dat", "theirs=1\r\n");
         fs::create_symlink("other.dat", dir.file());
       },
       [](const TempDir& dir) -> std::string {
         if (!fs::is_symlink(dir.file())) return "the link is gone";
         const std::string other = ReadBytes(dir.path() / "other.dat");
         return other == "new=3\r\n" ? "" : "other.dat holds " + other;
       }},
      {"a second name of another file",
       [](const TempDir& dir) {
         WriteBytes(dir.path() / "other.dat", "theirs=1\r\n");
         fs::create_hard_link(dir.path() / "other.dat", dir.file());
       },
       [](const TempDir& dir) -> std::string {
         const std::string other = ReadBytes(dir.path() / "other.dat");
         return other == "new=3\r\n" ? "" : "other.dat holds " + other;
       }},
      {"a read-only file",
       [](const TempDir& dir) {
         WriteBytes(dir.file(), "theirs=1\r\n");
         ::chmod(dir.file().c_str(), 0444);
       },
       [](const TempDir& dir) -> std::string {
         if (ReadBytes(dir.file()) != "theirs=1\r\n") return "holds " + ReadBytes(dir.file());
         return ModeOfPath(dir.file()) == 0444 ? "" : "mode " + Octal(ModeOfPath(dir.file()));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    StoreWithAnActAt(
        dir,
        [&] {
          ::chmod(dir.file().c_str(), 0644);
          fs::remove(dir.file());
          fs::remove(dir.path() / "other.dat");
        },
        AtFirst(Call::kRename), [&] { c.act(dir); });
    EXPECT_EQ(c.wrong(dir), "");
  }
}

// Room to write in place is reserved without moving the end of the file:
// a process killed, or a power lost, before the first new byte leaves the
// old bytes alone, not the old bytes followed by zeros.
TEST(InPlace, TheReservedRoomLeavesTheEndOfTheFileWhereItWas) {
  TempDir dir;
  const std::string old = OnDisk(kOldEntries);
  WriteBytes(dir.file(), old);
  // A file of two names is written in place.
  fs::create_hard_link(dir.file(), dir.path() / "other-name");
  Ornavel::Clean();
  Ornavel::OpenCreate(dir.str().c_str());
  const Entries added = NewEntries(2000);
  for (const auto& [id, data] : added) Ornavel::AddNode(id.c_str(), data.c_str());
  io_faults::Arm(0);
  Ornavel::Store();
  const std::vector<Record> calls = io_faults::Disarm();
  const std::size_t reserve = Find(calls, 0, Call::kFallocate);
  const std::size_t first_write = Find(calls, reserve, Call::kWrite);
  ASSERT_LT(first_write, calls.size()) << Trace(calls);

  WriteBytes(dir.file(), old);
  std::uintmax_t size_before_writing = 0;
  io_faults::Arm(0);
  io_faults::PauseAt(static_cast<long>(first_write + 1),
                     [&] { size_before_writing = fs::file_size(dir.file()); });
  Ornavel::Store();
  io_faults::Disarm();
  EXPECT_EQ(size_before_writing, old.size());
  Entries all = kOldEntries;
  all.insert(added.begin(), added.end());
  EXPECT_EQ(ReadBytes(dir.file()), OnDisk(all));
}

}  // namespace
}  // namespace ornavel_test

// Runs as an ordinary user, so that modes bind, and with a known umask.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::umask(022);
  return ornavel_test::RunAsOrdinaryUser([] { return RUN_ALL_TESTS(); });
}

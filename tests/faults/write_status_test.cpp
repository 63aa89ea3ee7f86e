// The node file's writer names the step that failed and the system's error
// for it, for each step a save takes.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "file/node_file.h"
#include "io_faults.h"
#include "other_user.h"
#include "test_support.h"

namespace ornavel_test {
namespace {

using io_faults::Call;
using io_faults::Record;

struct Case {
  const char* name;
  bool link;            // dispid.dat is a relative symbolic link to the file
  bool in_place;        // the directory takes no new file
  Call call;            // the call that fails
  int nth;              // its number among the calls of its kind, from 1
  int error;
  const char* step;     // what the status names
};

const Case kCases[] = {
    {"LearnTheState", false, false, Call::kStat, 1, EIO, "learn the file's state"},
    {"ReadTheLink", true, false, Call::kReadlink, 1, ELOOP, "read the link"},
    {"OpenTheDirectory", false, false, Call::kOpen, 1, EMFILE, "open the directory"},
    {"OpenTheFile", false, false, Call::kOpen, 2, EACCES, "open"},
    {"CreateTheNewFile", false, false, Call::kOpen, 3, EROFS, "create a new file"},
    {"Write", false, false, Call::kWrite, 1, EIO, "write"},
    {"Sync", false, false, Call::kFsync, 1, EIO, "sync"},
    {"Rename", false, false, Call::kRename, 1, EXDEV, "rename"},
    {"SyncTheDirectory", false, false, Call::kFsync, 2, EIO, "sync the directory"},
    {"ReserveRoom", false, true, Call::kFallocate, 1, ENOSPC, "reserve room"},
    {"WriteInPlace", false, true, Call::kWrite, 1, EIO, "write"},
    {"CutToSize", false, true, Call::kTruncate, 1, EFBIG, "cut to size"},
    {"SyncInPlace", false, true, Call::kFsync, 1, EIO, "sync"},
    {"CloseInPlace", false, true, Call::kClose, 1, EIO, "close"},
};

class WriteStatus : public ::testing::TestWithParam<Case> {};

// The position, from 1, of the nth call of a kind, or 0 if there is none.
long Position(const std::vector<Record>& calls, Call call, int nth) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].call == call && --nth == 0) return static_cast<long>(i + 1);
  }
  return 0;
}

TEST_P(WriteStatus, NamesTheStepAndTheReason) {
  const Case& c = GetParam();
  TempDir root;
  const fs::path holder = root.path() / "real";
  fs::create_directory(holder);
  const fs::path file = holder / (c.link ? "nodes.dat" : "dispid.dat");
  WriteBytes(file, "old=1\r\n");
  std::string path = file.string();
  if (c.link) {
    fs::create_directory(root.path() / "work");
    fs::create_symlink("../real/nodes.dat", root.path() / "work" / "dispid.dat");
    path = (root.path() / "work" / "dispid.dat").string();
  }
  if (c.in_place) ::chmod(holder.c_str(), 0555);
  const ornavel::NodeTable table = {{"new", "2"}};

  io_faults::Arm(0);
  ASSERT_TRUE(ornavel::WriteNodeFile(path, table).ok());
  const long n = Position(io_faults::Disarm(), c.call, c.nth);
  ASSERT_GT(n, 0) << "no such call in a save";

  WriteBytes(file, "old=1\r\n");
  io_faults::Arm(n, io_faults::Fault::kFail, c.error);
  const ornavel::platform::Status status = ornavel::WriteNodeFile(path, table).status;
  io_faults::Disarm();
  ASSERT_FALSE(status.ok());
  EXPECT_STREQ(ornavel::StepName(status.step), c.step);
  EXPECT_EQ(status.error, c.error);
  EXPECT_EQ(ornavel::Describe(status), std::string(std::strerror(c.error)) + " (" + c.step + ")");
  ::chmod(holder.c_str(), 0755);
}

INSTANTIATE_TEST_SUITE_P(Steps, WriteStatus, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           return std::string(info.param.name);
                         });

// A read names its step too, and a missing file is told apart.
TEST(ReadStatus, NamesTheStepAndTellsAMissingFile) {
  TempDir dir;
  ornavel::NodeTable read;
  const ornavel::platform::Status missing = ornavel::ReadNodeFile(dir.file(), read);
  EXPECT_TRUE(ornavel::platform::IsAbsent(missing));
  EXPECT_STREQ(ornavel::StepName(missing.step), "open");

  const ornavel::platform::Status directory = ornavel::ReadNodeFile(dir.str(), read);
  EXPECT_FALSE(ornavel::platform::IsAbsent(directory));
  EXPECT_EQ(directory.error, EISDIR);

  WriteBytes(dir.file(), "a=1\r\n");
  ornavel::NodeTable table;
  io_faults::FailEvery(Call::kRead, EIO);
  const ornavel::platform::Status cut = ornavel::ReadNodeFile(dir.file(), table);
  io_faults::Disarm();
  EXPECT_STREQ(ornavel::StepName(cut.step), "read");
  EXPECT_EQ(cut.error, EIO);
  EXPECT_FALSE(ornavel::platform::IsAbsent(cut));
}

// A save told which file it is to replace refuses one that changed since it
// was read, so that another program's save meanwhile is never replaced
// unseen; the unchanged file it replaces.
TEST(ExpectedFile, AFileChangedSinceItWasReadIsLeftAsItIs) {
  const struct {
    const char* name;
    bool there_before;
    std::function<void(const fs::path&)> change;  // another program's, meanwhile
  } cases[] = {
      {"replaced by a new file", true,
       [](const fs::path& file) {
         WriteBytes(file.string() + ".new", "other=1\r\n");
         fs::rename(file.string() + ".new", file);
       }},
      {"written in place, to the same size", true,
       [](const fs::path& file) {
         WriteBytes(file, "old=9\r\n");
         const timespec later[2] = {{0, UTIME_OMIT}, {2000000000, 0}};
         ::utimensat(AT_FDCWD, file.c_str(), later, 0);
       }},
      {"grown", true, [](const fs::path& file) { WriteBytes(file, "old=1\r\nmore=2\r\n"); }},
      {"grown within one tick of the clock", true,
       [](const fs::path& file) {
         struct stat before;
         ::stat(file.c_str(), &before);
         WriteBytes(file, "old=1\r\nmore=2\r\n");
         const timespec same[2] = {{0, UTIME_OMIT}, before.st_mtim};
         ::utimensat(AT_FDCWD, file.c_str(), same, 0);
       }},
      {"replaced by a copy of the same size and time", true,
       [](const fs::path& file) {
         struct stat before;
         ::stat(file.c_str(), &before);
         WriteBytes(file.string() + ".copy", "old=9\r\n");
         const timespec same[2] = {{0, UTIME_OMIT}, before.st_mtim};
         ::utimensat(AT_FDCWD, (file.string() + ".copy").c_str(), same, 0);
         fs::rename(file.string() + ".copy", file);
       }},
      {"removed", true, [](const fs::path& file) { fs::remove(file); }},
      {"made where there was none", false,
       [](const fs::path& file) { WriteBytes(file, "other=1\r\n"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.there_before) WriteBytes(dir.file(), "old=1\r\n");
    ornavel::NodeTable table;
    ornavel::platform::FileIdentity read;
    ornavel::ReadNodeFile(dir.file(), table, &read);
    table["new"] = "2";
    c.change(dir.file());
    const bool there = fs::exists(dir.file());
    const std::string theirs = there ? ReadBytes(dir.file()) : "";
    const ornavel::platform::Status status = ornavel::WriteNodeFile(dir.file(), table, &read).status;
    EXPECT_EQ(status.step, ornavel::platform::Step::kChanged);
    EXPECT_EQ(fs::exists(dir.file()), there);
    if (there) {
      EXPECT_EQ(ReadBytes(dir.file()), theirs);
    }
  }

  TempDir dir;
  WriteBytes(dir.file(), "old=1\r\n");
  ornavel::NodeTable table;
  ornavel::platform::FileIdentity read;
  ASSERT_TRUE(ornavel::ReadNodeFile(dir.file(), table, &read).ok());
  table["new"] = "2";
  EXPECT_TRUE(ornavel::WriteNodeFile(dir.file(), table, &read).ok());
  EXPECT_EQ(ReadBytes(dir.file()), "new=2\r\nold=1\r\n");
}

// The same where another program saves while the save is at work: in each
// window, up to the rename itself, the file it replaces is checked at the
// moment it acts, and a host's save made meanwhile stays.
TEST(ExpectedFile, AFileReplacedWhileTheSaveWorksIsLeftAsItIs) {
  const struct {
    const char* name;
    bool there_before;
    bool hard_link;  // written in place
    Call call;       // the save is paused before the first of these calls
    int nth;
  } cases[] = {
      {"at the new file's sync", true, false, Call::kFsync, 1},
      {"at the rename", true, false, Call::kRename, 1},
      {"at the rename, where there was none", false, false, Call::kRename, 1},
      {"before the first byte in place", true, true, Call::kWrite, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.there_before) WriteBytes(dir.file(), "old=1\r\n");
    if (c.hard_link) fs::create_hard_link(dir.file(), dir.path() / "other-name");
    ornavel::NodeTable table;
    ornavel::platform::FileIdentity read;
    ornavel::ReadNodeFile(dir.file(), table, &read);
    table["new"] = "2";
    io_faults::Arm(0);
    ASSERT_TRUE(ornavel::WriteNodeFile(dir.file(), table, &read).ok());
    const long n = Position(io_faults::Disarm(), c.call, c.nth);
    ASSERT_GT(n, 0);

    if (c.there_before) WriteBytes(dir.file(), "old=1\r\n");
    if (!c.there_before) fs::remove(dir.file());
    ornavel::ReadNodeFile(dir.file(), table, &read);
    io_faults::Arm(0);
    io_faults::PauseAt(n, [&] {
      WriteBytes(dir.file().c_str() + std::string(".host"), "host=1\r\n");
      fs::rename(dir.file() + ".host", dir.file());
    });
    const ornavel::platform::Status status = ornavel::WriteNodeFile(dir.file(), table, &read).status;
    io_faults::Disarm();
    EXPECT_EQ(status.step, ornavel::platform::Step::kChanged);
    EXPECT_EQ(ReadBytes(dir.file()), "host=1\r\n");
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(name == "dispid.dat" || name == "other-name") << "left " << name;
    }
  }
}

// Where a reserve had to grow the file (the file system reserves no room
// within its end) and the first write in place then failed, the file is
// cut back to its old size, and holds its old bytes; where that cut fails
// too, the words say that the file may be partly new, not that it is kept.
TEST(InPlaceWords, AFileGrownAndNotCutBackMayBePartlyNew) {
  for (const bool cut_fails : {false, true}) {
    SCOPED_TRACE(cut_fails ? "the cut back fails" : "the cut back takes");
    TempDir dir;
    WriteBytes(dir.file(), "old=1\r\n");
    fs::create_hard_link(dir.file(), dir.path() / "other-name");  // written in place
    ornavel::NodeTable table = {{"new", std::string(3000, 'x')}};
    io_faults::Arm(0);
    io_faults::AlsoFail(Call::kFallocate, 1, EOPNOTSUPP);  // then posix_fallocate grows it
    io_faults::AlsoFail(Call::kWrite, 1, EIO);
    if (cut_fails) io_faults::AlsoFail(Call::kTruncate, 1, EIO);
    const ornavel::SaveResult result = ornavel::WriteNodeFile(dir.file(), table);
    io_faults::Disarm();
    ASSERT_FALSE(result.ok());
    const std::string words = ornavel::SaveFailure(dir.file(), result);
    if (cut_fails) {
      EXPECT_EQ(result.left, ornavel::Left::kPartlyNew);
      EXPECT_EQ(words, "could not write " + dir.file() +
                           ": Input/output error (write); the file may be partly new");
    } else {
      EXPECT_EQ(result.left, ornavel::Left::kOld);
      EXPECT_EQ(words, "could not write " + dir.file() +
                           ": Input/output error (write); the old file is kept");
      EXPECT_EQ(ReadBytes(dir.file()), "old=1\r\n");
    }
  }
}

// The file given back its old size after a failed first write is the one
// this save grew, unchanged since: where a host wrote it in place in that
// moment, it is not cut, and the words say the file may be partly new.
TEST(InPlaceWords, AFileAHostWroteAfterTheReserveIsNotCutBack) {
  TempDir dir;
  const std::string host = "host=1\r\nhost2=2\r\nold=1\r\n";
  WriteBytes(dir.file(), "old=1\r\n");
  fs::create_hard_link(dir.file(), dir.path() / "other-name");
  const ornavel::NodeTable table = {{"new", std::string(3000, 'x')}};
  const auto faults = [] {
    io_faults::AlsoFail(Call::kFallocate, 1, EOPNOTSUPP);  // then posix_fallocate grows it
    io_faults::AlsoFail(Call::kWrite, 1, EIO);
  };
  io_faults::Arm(0);
  faults();
  ornavel::WriteNodeFile(dir.file(), table);
  const long write = Position(io_faults::Disarm(), Call::kWrite, 1);
  ASSERT_GT(write, 0);

  WriteBytes(dir.file(), "old=1\r\n");
  fs::resize_file(dir.file(), 7);
  io_faults::Arm(0);
  faults();
  io_faults::PauseAt(write, [&] {
    std::FILE* file = std::fopen(dir.file().c_str(), "r+b");
    std::fwrite(host.data(), 1, host.size(), file);
    std::fclose(file);
  });
  const ornavel::SaveResult result = ornavel::WriteNodeFile(dir.file(), table);
  io_faults::Disarm();
  EXPECT_EQ(result.left, ornavel::Left::kPartlyNew);
  EXPECT_EQ(ReadBytes(dir.file()).substr(0, host.size()), host) << "the host's save was cut";
}

// A new file that cannot be removed after a failed save is named, with what
// it holds.
TEST(InPlaceWords, ANewFileThatCannotBeRemovedIsNamed) {
  TempDir dir;
  WriteBytes(dir.file(), "old=1\r\n");
  const ornavel::NodeTable table = {{"new", "2"}};
  io_faults::Arm(0);
  io_faults::AlsoFail(Call::kRename, 1, EXDEV);
  io_faults::AlsoFail(Call::kUnlink, 1, EACCES);
  const ornavel::SaveResult result = ornavel::WriteNodeFile(dir.file(), table);
  io_faults::Disarm();
  std::string left;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename() != "dispid.dat") left = entry.path().string();
  }
  ASSERT_FALSE(left.empty());
  EXPECT_EQ(ReadBytes(left), "new=2\r\n");
  EXPECT_EQ(result.beside, left);
  EXPECT_EQ(ornavel::SaveFailure(dir.file(), result),
            "could not write " + dir.file() + ": Invalid cross-device link (rename); the old file "
            "is kept; " + left + " is left beside it, holding the new content");
  EXPECT_EQ(ReadBytes(dir.file()), "old=1\r\n");
}

}  // namespace
}  // namespace ornavel_test

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // As an ordinary user, so that modes bind.
  return ornavel_test::RunAsOrdinaryUser([] { return RUN_ALL_TESTS(); });
}

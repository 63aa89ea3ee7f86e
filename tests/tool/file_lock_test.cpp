// The tool's lock where the file system takes an exclusive lock only on a
// file open for writing, as an NFS client does, or takes no lock at all;
// where the file may not be written; and the file made to be locked.

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "faults/io_faults.h"
#include "node_io.h"
#include "status.h"
#include "system.h"
#include "test_support.h"

namespace ornavel_test {
namespace {

using ornavel::tool::FileLock;

class NfsLocks : public ::testing::Test {
 protected:
  void SetUp() override { io_faults::LockAsNfsDoes(true); }
  void TearDown() override { io_faults::LockAsNfsDoes(false); }
};

TEST_F(NfsLocks, AChangeLocksAFileThatIsThereAndOneThatIsNotYet) {
  for (const bool there : {true, false}) {
    SCOPED_TRACE(there ? "a file" : "no file yet");
    TempDir dir;
    if (there) WriteBytes(dir.file(), "old=1\r\n");
    try {
      FileLock change(dir.file(), FileLock::Mode::kChange, /*wait=*/false);
    } catch (const ornavel::tool::Failure& failure) {
      ADD_FAILURE() << failure.what();
    }
    EXPECT_EQ(fs::exists(dir.file()), there) << "the file made to be locked stayed";
  }
}

// A change of a file that this user may read but not write still takes the
// lock (on the file opened for reading), so that it waits for, or with
// --no-wait is refused by, another run that holds it.
TEST(FileLock, AChangeOfAFileThatMayNotBeWrittenMeetsAnotherRunsLock) {
  TempDir dir;
  WriteBytes(dir.file(), "old=1\r\n");
  const FileLock held(dir.file(), FileLock::Mode::kChange, /*wait=*/false);
  io_faults::Arm(1, io_faults::Fault::kFail, EACCES);  // the open for reading and writing
  try {
    FileLock change(dir.file(), FileLock::Mode::kChange, /*wait=*/false);
    ADD_FAILURE() << "no lock was met";
  } catch (const ornavel::tool::Failure& failure) {
    EXPECT_EQ(std::string(failure.what()), "another run of ornavel is using " + dir.file() +
                                               "; --no-wait does not wait for it");
  }
  io_faults::Disarm();
}

// The file made to be locked, where there was none, goes again where the
// lock cannot be taken (a file system without locks), and stays where a
// save then wrote it, in place or not.
TEST(FileLock, TheFileMadeToBeLockedGoesUnlessASaveWroteIt) {
  {
    SCOPED_TRACE("no locks");
    TempDir dir;
    io_faults::FailLocks(ENOLCK);
    try {
      FileLock change(dir.file(), FileLock::Mode::kChange, /*wait=*/false);
      ADD_FAILURE() << "a lock was taken";
    } catch (const ornavel::tool::Failure& failure) {
      EXPECT_NE(std::string(failure.what()).find("cannot lock"), std::string::npos)
          << failure.what();
    }
    io_faults::FailLocks(0);
    EXPECT_FALSE(fs::exists(dir.file())) << "the file made to be locked stayed";
  }
  for (const bool in_place : {false, true}) {
    SCOPED_TRACE(in_place ? "saved in place, no room for a new file" : "saved by a new file");
    TempDir dir;
    std::optional<FileLock> lock;
    const auto save = [&] {
      lock.emplace(dir.file(), FileLock::Mode::kChange, /*wait=*/false);
      ornavel::NodeTable table;
      const ornavel::tool::Loaded loaded =
          ornavel::tool::LoadTable(dir.file(), table, /*check=*/false, nullptr);
      table["a"] = "1";
      ornavel::tool::SaveTable(dir.file(), table, &loaded.identity);
      lock.reset();
    };
    std::vector<io_faults::Record> calls;
    io_faults::Arm(0);
    save();
    calls = io_faults::Disarm();
    long create = 0;
    for (std::size_t i = 0; i < calls.size() && create == 0; ++i) {
      if (calls[i].call == io_faults::Call::kOpen &&
          calls[i].path.rfind(".dispid.dat.", 0) == 0) {
        create = static_cast<long>(i) + 1;
      }
    }
    ASSERT_GT(create, 0);
    fs::remove(dir.file());
    io_faults::Arm(in_place ? create : 0, io_faults::Fault::kFail, ENOSPC);
    save();
    io_faults::Disarm();
    EXPECT_EQ(ReadBytes(dir.file()), "a=1\r\n") << "the saved file went with the lock";
  }
}

}  // namespace
}  // namespace ornavel_test

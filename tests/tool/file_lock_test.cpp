// The tool's lock where the file system takes an exclusive lock only on a
// file open for writing, as an NFS client does.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "faults/io_faults.h"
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

}  // namespace
}  // namespace ornavel_test

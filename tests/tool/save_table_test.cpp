// The tool's save of a table it read: refused where a host saved the file
// meanwhile, up to the rename itself, with the host's entries kept and the
// words the tool says.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "faults/io_faults.h"
#include "node_io.h"
#include "status.h"
#include "test_support.h"

namespace ornavel_test {
namespace {

using io_faults::Call;

TEST(SaveTable, AFileAHostReplacedSinceTheReadIsLeftAsItIs) {
  TempDir dir;
  WriteBytes(dir.file(), "old=1\r\n");
  ornavel::NodeTable table;
  const ornavel::tool::Loaded loaded =
      ornavel::tool::LoadTable(dir.file(), table, /*check=*/false, nullptr);
  ASSERT_TRUE(loaded.found);
  table["tool"] = "1";
  io_faults::Arm(0);
  ornavel::tool::SaveTable(dir.file(), table, &loaded.identity);
  const std::vector<io_faults::Record> calls = io_faults::Disarm();
  long rename = 0;
  for (std::size_t i = 0; i < calls.size() && rename == 0; ++i) {
    if (calls[i].call == Call::kRename) rename = static_cast<long>(i + 1);
  }
  ASSERT_GT(rename, 0);

  WriteBytes(dir.file() + ".read", "old=1\r\n");
  fs::rename(dir.file() + ".read", dir.file());
  table.clear();
  const ornavel::tool::Loaded again =
      ornavel::tool::LoadTable(dir.file(), table, /*check=*/false, nullptr);
  table["tool"] = "1";
  io_faults::Arm(0);
  io_faults::PauseAt(rename, [&] {  // a host's save, by rename
    WriteBytes(dir.file() + ".host", "host=1\r\nold=1\r\n");
    fs::rename(dir.file() + ".host", dir.file());
  });
  try {
    ornavel::tool::SaveTable(dir.file(), table, &again.identity);
    ADD_FAILURE() << "the tool's save replaced the host's";
  } catch (const ornavel::tool::Failure& failure) {
    EXPECT_EQ(failure.status(), ornavel::tool::kFileError);
    EXPECT_EQ(std::string(failure.what()),
              dir.file() + " changed since it was read (another program saved it); nothing was "
                           "written: run again");
  }
  io_faults::Disarm();
  EXPECT_EQ(ReadBytes(dir.file()), "host=1\r\nold=1\r\n");
}

}  // namespace
}  // namespace ornavel_test

// A host's typical run, end to end: the composed identifier S1-OUT for Feed.

#include <string>

#include "ornavel.h"
#include "test_support.h"

namespace ornavel_test {
namespace {

using WorkedExample = CleanState;

TEST_F(WorkedExample, ComposedOutletStreamFoundAgainAndStored) {
  TempDir dir;
  Ornavel::OpenCreate(dir.str().c_str());

  char first[] = "S1", second[] = "OUT", data[] = "Feed";
  char id[16];
  ASSERT_EQ(Ornavel::CreateStreamGuid(first, second, data, id), 1);
  EXPECT_STREQ(id, "S1-OUT");

  Ornavel::AssignStream(id, 1);
  char found[16] = "";
  ASSERT_EQ(Ornavel::GetStreamId("outlet stream", 0, "FEED", found), 1);
  EXPECT_STREQ(found, "S1-OUT");

  Ornavel::Close();
  EXPECT_EQ(ReadBytes(dir.file()), "S1-OUT=Feed\r\n");
  EXPECT_EQ(Ornavel::HasNode("S1-OUT"), 0);
  char again[16] = "";
  EXPECT_EQ(Ornavel::GetStreamId("OUTLET STREAM", 0, "Feed", again), 1);
  EXPECT_STREQ(again, "S1-OUT");

  // The next run of the host finds the node in the file.
  Ornavel::OpenCreate(dir.str().c_str());
  EXPECT_EQ(DataOf("S1-OUT"), "Feed");
}

}  // namespace
}  // namespace ornavel_test

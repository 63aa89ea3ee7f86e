// CreateGuid when the system's GUID source fails, and how its bytes are shown.

#include <gtest/gtest.h>

#include <cstring>

#include "ornavel.h"
#include "platform/platform_testing.h"

namespace {

// Puts fixed functions in place of the system's GUID source and checks what the creating calls
// return, write to the caller's buffer and enter among the nodes. The source and the nodes are
// shared by the whole process, so the fixture clears the nodes around each test. Its teardown
// passes null to end the substitution, even when an assertion has cut the test short.
class GuidSource : public ::testing::Test {
 protected:
  void SetUp() override { Ornavel::Clean(); }
  void TearDown() override {
    ornavel::platform::SetGuidSourceForTesting(nullptr);
    Ornavel::Clean();
  }
};

bool Failing(unsigned char*) { return false; }

TEST_F(GuidSource, FailureWritesAndEntersNothing) {
  ornavel::platform::SetGuidSourceForTesting(Failing);
  char data[] = "Feed", empty[] = "", part[] = "S1";
  char out[40] = "untouched";
  EXPECT_EQ(Ornavel::CreateGuid(data, out), 0);
  // An empty part, first or second, makes the call need a GUID, so it fails with the source.
  EXPECT_EQ(Ornavel::CreateStreamGuid(empty, part, data, out), 0);
  EXPECT_EQ(Ornavel::CreateStreamGuid(part, empty, data, out), 0);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(Ornavel::HasDisp("Feed", out), 0);

  // Composed identifiers need no GUID.
  char second[] = "OUT";
  EXPECT_EQ(Ornavel::CreateStreamGuid(part, second, data, out), 1);
  EXPECT_STREQ(out, "S1-OUT");

  ornavel::platform::SetGuidSourceForTesting(nullptr);
  EXPECT_EQ(Ornavel::CreateGuid(data, out), 1);
}

bool Counting(unsigned char* bytes) {
  // Byte i is 15 * (i + 1): 0x0F, 0x1E, up to 0xF0, all different, so a swapped byte would show.
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(0x10 * i + 0x0F - i);
  return true;
}

bool AllOnes(unsigned char* bytes) {
  std::memset(bytes, 0xFF, 16);
  return true;
}

bool AllZeros(unsigned char* bytes) {
  std::memset(bytes, 0, 16);
  return true;
}

TEST_F(GuidSource, BytesShowAsAVersion4Uuid) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows renders GUIDs itself, in its own byte order";
#endif
  // Two bytes are not shown as given: byte 6 gets 4 as its high digit, 0x69 becoming 49, and byte
  // 8 gets 10 as its top two bits, so 0xFF becomes BF, 0x00 becomes 80 and 0x87 stays.
  const struct {
    ornavel::platform::GuidSource source;
    const char* id;
  } cases[] = {
      {Counting, "0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0"},
      {AllOnes, "FFFFFFFF-FFFF-4FFF-BFFF-FFFFFFFFFFFF"},
      {AllZeros, "00000000-0000-4000-8000-000000000000"},
  };
  for (const auto& c : cases) {
    ornavel::platform::SetGuidSourceForTesting(c.source);
    char data[] = "d";
    char out[37];
    ASSERT_EQ(Ornavel::CreateGuid(data, out), 1);
    EXPECT_STREQ(out, c.id);
    EXPECT_EQ(Ornavel::HasNode(c.id), 1);
  }
}

#if defined(_WIN32)
TEST_F(GuidSource, EmptyRenderingWritesAndEntersNothing) {
  ornavel::platform::SetEmptyGuidRenderingForTesting(true);
  char data[] = "Feed";
  char out[40] = "untouched";
  const int result = Ornavel::CreateGuid(data, out);
  // Reset before the checks, as the teardown does not do it.
  ornavel::platform::SetEmptyGuidRenderingForTesting(false);
  EXPECT_EQ(result, 0);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(Ornavel::HasDisp("Feed", out), 0);
}
#endif

}  // namespace

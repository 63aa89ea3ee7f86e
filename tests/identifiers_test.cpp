// Making GUID identifiers and composed identifiers.

#include <cctype>
#include <cstring>
#include <set>
#include <string>

#include "ornavel.h"
#include "test_support.h"

namespace ornavel_test {
namespace {

using Identifiers = CleanState;

// 8-4-4-4-12 upper-case hexadecimal digits, version 4, variant 10xx.
void ExpectGuidIdentifier(const std::string& id) {
  // Fatal, because the fixed indexes 14 and 19 below need the full length; it ends only this
  // helper, and the calling test runs on.
  ASSERT_EQ(id.size(), 36u) << id;
  for (std::size_t i = 0; i < id.size(); ++i) {
    // The groups put the hyphens at 8, 8+1+4 = 13, 18 and 23.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(id[i], '-') << id;
    } else {
      // The cast keeps a negative char out of isdigit, where it would be undefined behaviour.
      // Lower-case a to f fails.
      EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(id[i])) ||
                  (id[i] >= 'A' && id[i] <= 'F'))
          << id;
    }
  }
  EXPECT_EQ(id[14], '4') << id;
  // Index 19 opens the fourth group; variant bits 10xx span 1000 to 1011, so the digit is 8, 9, A
  // or B.
  EXPECT_NE(std::string("89AB").find(id[19]), std::string::npos) << id;
}

TEST_F(Identifiers, CreateGuidMakesDistinctGuidsAndEntersThem) {
  constexpr int kCalls = 2000;
  std::set<std::string> seen;
  for (int i = 0; i < kCalls; ++i) {
    std::string data = "data " + std::to_string(i);
    char out[37];
    ASSERT_EQ(Ornavel::CreateGuid(data.data(), out), 1);
    ExpectGuidIdentifier(out);
    EXPECT_EQ(DataOf(out), data);
    seen.insert(out);
  }
  // The set drops duplicates, so a single repeated identifier would leave 1999.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kCalls));
}

TEST_F(Identifiers, CreateGuidWritesExactly37Bytes) {
  char out[40];
  // The fill makes a write past the terminator at index 36 visible in the byte after it.
  std::memset(out, '#', sizeof out);
  char empty[] = "";
  ASSERT_EQ(Ornavel::CreateGuid(empty, out), 1);
  EXPECT_EQ(out[36], '\0');
  EXPECT_EQ(out[37], '#');
  EXPECT_EQ(DataOf(out), "");
}

TEST_F(Identifiers, CreateStreamGuidJoinsTheParts) {
  const struct {
    const char* first;
    const char* second;
    const char* id;
  } cases[] = {
      {"S1", "OUT", "S1-OUT"},
      {"s1", "out", "s1-out"},  // an entry apart from S1-OUT
      {"  ", "A", "  -A"},       // blanks are not empty
      {"X-Y", "Z", "X-Y-Z"},
      {"a=b", "c\nd", "a=b-c\nd"},  // taken as they are
  };
  for (const auto& c : cases) {
    // The parameters are plain char*, so each literal is copied into a writable string first.
    std::string first = c.first, second = c.second, data = std::string("for ") + c.id;
    char out[32];
    ASSERT_EQ(Ornavel::CreateStreamGuid(first.data(), second.data(), data.data(), out), 1)
        << c.id;
    EXPECT_STREQ(out, c.id);
    EXPECT_EQ(DataOf(c.id), data);
  }
  // Checked again after the loop: if keys ignored case, the later s1-out would have replaced this
  // data.
  EXPECT_EQ(DataOf("S1-OUT"), "for S1-OUT");
}

TEST_F(Identifiers, CreateStreamGuidReplacesTheDataOfAnExistingEntry) {
  Ornavel::AddNode("X-Y-Z", "from AddNode");
  // Both splits, X with Y-Z and X-Y with Z, join to the same key.
  char x[] = "X", yz[] = "Y-Z", xy[] = "X-Y", z[] = "Z";
  char first_data[] = "first", second_data[] = "second";
  char out[8];
  ASSERT_EQ(Ornavel::CreateStreamGuid(x, yz, first_data, out), 1);
  EXPECT_EQ(DataOf("X-Y-Z"), "first");
  ASSERT_EQ(Ornavel::CreateStreamGuid(xy, z, second_data, out), 1);
  EXPECT_EQ(DataOf("X-Y-Z"), "second");
}

TEST_F(Identifiers, CreateStreamGuidWithAnEmptyPartMakesAGuid) {
  const struct {
    const char* first;
    const char* second;
  } cases[] = {{"", "OUT"}, {"S1", ""}, {"", ""}};
  for (const auto& c : cases) {
    std::string first = c.first, second = c.second;
    char data[] = "Feed";
    // Sized for a GUID and its NUL, not for the shorter joined parts.
    char out[37];
    ASSERT_EQ(Ornavel::CreateStreamGuid(first.data(), second.data(), data, out), 1);
    ExpectGuidIdentifier(out);
    EXPECT_EQ(DataOf(out), "Feed");
  }
}

TEST_F(Identifiers, CreateStreamGuidMayWriteOverItsOwnPart) {
  char buffer[16] = "S1";
  char out_part[] = "OUT";
  char data[] = "Feed";
  // The first part is also the output, so it must be read before the result overwrites it.
  ASSERT_EQ(Ornavel::CreateStreamGuid(buffer, out_part, data, buffer), 1);
  EXPECT_STREQ(buffer, "S1-OUT");
  EXPECT_EQ(DataOf("S1-OUT"), "Feed");
}

}  // namespace
}  // namespace ornavel_test

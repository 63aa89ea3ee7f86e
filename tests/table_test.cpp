// The node table, and the members that reset the library's state.

#include <cstring>
#include <string>
#include <vector>

#include "ornavel.h"
#include "test_support.h"

namespace ornavel_test {
namespace {

using Table = CleanState;

// Adding under an identifier that is already there replaces its data, so the second value is the
// one read back.
TEST_F(Table, AddNodeEntersThenReplaces) {
  EXPECT_EQ(Ornavel::HasNode("N1"), 0);
  Ornavel::AddNode("N1", "Feed");
  EXPECT_EQ(Ornavel::HasNode("N1"), 1);
  EXPECT_EQ(DataOf("N1"), "Feed");
  Ornavel::AddNode("N1", "Product");
  EXPECT_EQ(DataOf("N1"), "Product");
}

// Overwriting both arrays after the call shows that the table holds no pointer into them. The new
// texts are as long as the old ones, so strcpy stays inside each array.
TEST_F(Table, KeepsCopiesOfTheCallersText) {
  char id[] = "N1";
  char data[] = "Feed";
  Ornavel::AddNode(id, data);
  std::strcpy(id, "XX");
  std::strcpy(data, "Junk");
  EXPECT_EQ(DataOf("N1"), "Feed");
  EXPECT_EQ(Ornavel::HasNode("XX"), 0);
}

TEST_F(Table, IdentifiersCompareExactly) {
  Ornavel::AddNode("node", "lower");
  Ornavel::AddNode("NODE", "upper");
  Ornavel::AddNode("", "empty id");
  EXPECT_EQ(DataOf("node"), "lower");
  EXPECT_EQ(DataOf("NODE"), "upper");
  EXPECT_EQ(DataOf(""), "empty id");
  EXPECT_EQ(Ornavel::HasNode("Node"), 0);
  EXPECT_EQ(Ornavel::HasNode("node "), 0);

  // The empty identifier is a key like any other: removing it takes out that one entry and leaves
  // "node" alone.
  char empty[] = "";
  Ornavel::RemoveNode(empty);
  EXPECT_EQ(Ornavel::HasNode(""), 0);
  EXPECT_EQ(Ornavel::HasNode("node"), 1);
}

// All ten entries share the same data, so only key order decides which one HasDisp returns.
// "item10" comes before "item9" because '1' is less than '9', and "AB" before "ABC" because a
// prefix sorts first. Compared as signed chars, "\x80" and "\xff" would sort ahead of the letters.
TEST_F(Table, HasDispFindsTheFirstIdentifierInKeyOrder) {
  // Entered in reverse order: the walk follows the key order, unsigned bytes.
  const std::vector<std::string> ordered = {
      "", "AB", "ABC", "Zeta", "alpha", "item10", "item9", "z", "\x80", "\xff"};
  for (auto it = ordered.rbegin(); it != ordered.rend(); ++it) {
    Ornavel::AddNode(it->c_str(), "same");
  }
  for (const std::string& expected : ordered) {
    char out[16] = "untouched";
    ASSERT_EQ(Ornavel::HasDisp("same", out), 1) << "expected " << expected;
    EXPECT_EQ(std::string(out), expected);
    // The identifier is copied into a writable, NUL-terminated buffer for RemoveNode. Removing the
    // entry just found makes the next one in order the first match of the following round.
    std::vector<char> id(expected.begin(), expected.end());
    id.push_back('\0');
    Ornavel::RemoveNode(id.data());
  }
  char out[16] = "untouched";
  EXPECT_EQ(Ornavel::HasDisp("same", out), 0);
  EXPECT_STREQ(out, "untouched");
}

// Letter case counts here, unlike in GetStreamId, which finds "Feed" when asked for "feed". Empty
// data is a value that can be searched for, and a miss leaves the buffer as it was.
TEST_F(Table, HasDispComparesDataExactly) {
  Ornavel::AddNode("B", "Feed");
  Ornavel::AddNode("C", "");
  char out[16] = "untouched";
  EXPECT_EQ(Ornavel::HasDisp("FEED", out), 0);
  EXPECT_EQ(Ornavel::HasDisp("Fee", out), 0);
  EXPECT_EQ(Ornavel::HasDisp("Feed ", out), 0);
  EXPECT_STREQ(out, "untouched");
  EXPECT_EQ(Ornavel::HasDisp("Feed", out), 1);
  EXPECT_STREQ(out, "B");
  EXPECT_EQ(Ornavel::HasDisp("", out), 1);
  EXPECT_STREQ(out, "C");
}

// The caller's buffer needs 256 bytes: up to 255 characters and the NUL. For length 300 the NUL
// lands at out[255], so out[256] must still hold the '#' fill.
TEST_F(Table, GetNodeDataCutsAt255Characters) {
  const struct {
    std::size_t length;
    std::size_t delivered;
  } cases[] = {{0, 0}, {1, 1}, {254, 254}, {255, 255}, {256, 255}, {300, 255}, {5000, 255}};
  for (const auto& c : cases) {
    std::string data(c.length, 'd');
    // A distinct first character shows which end is cut: losing the front of the data instead of
    // its tail would deliver a text that starts with 'd'.
    if (c.length > 0) data[0] = 'D';
    Ornavel::AddNode("n", data.c_str());
    char out[300];
    std::memset(out, '#', sizeof out);
    ASSERT_EQ(Ornavel::GetNodeData("n", out), 1) << "length " << c.length;
    EXPECT_EQ(std::string(out), data.substr(0, c.delivered)) << "length " << c.length;
    EXPECT_EQ(out[c.delivered + 1], '#') << "wrote past the NUL at length " << c.length;
  }
  // The table keeps the whole data.
  char out[8];
  // The last case left 5000 characters under "n", and only the full text matches them. Eight bytes
  // are enough for out because HasDisp writes the identifier, not the data.
  EXPECT_EQ(Ornavel::HasDisp(std::string(5000, 'd').replace(0, 1, "D").c_str(), out), 1);
}

// Covers misses in an empty table and in one with an entry. None may insert the identifier asked
// for or write to the buffer, and removing an absent identifier must leave "a" in place.
TEST_F(Table, LookupsOfAbsentIdentifiersChangeNothing) {
  char out[256] = "untouched";
  EXPECT_EQ(Ornavel::GetNodeData("x", out), 0);  // empty table
  EXPECT_EQ(Ornavel::HasDisp("", out), 0);
  Ornavel::AddNode("a", "1");
  EXPECT_EQ(Ornavel::GetNodeData("x", out), 0);
  EXPECT_EQ(Ornavel::HasNode("x"), 0);
  char x[] = "x";
  Ornavel::RemoveNode(x);
  EXPECT_STREQ(out, "untouched");
  // An entry created by a lookup would have empty data.
  EXPECT_EQ(Ornavel::HasDisp("", out), 0);
  EXPECT_EQ(DataOf("a"), "1");
}

TEST_F(Table, RemovingTheOnlyEntryEmptiesTheTable) {
  Ornavel::AddNode("only", "1");
  char only[] = "only";
  Ornavel::RemoveNode(only);
  // RemoveNode takes a writable array but must leave the caller's text unchanged.
  EXPECT_STREQ(only, "only");
  char out[256] = "untouched";
  EXPECT_EQ(Ornavel::HasNode("only"), 0);
  EXPECT_EQ(Ornavel::GetNodeData("only", out), 0);
  EXPECT_EQ(Ornavel::HasDisp("1", out), 0);
  EXPECT_STREQ(out, "untouched");
}

// The table belongs to the class, not to an object, so constructing one clears entries added
// earlier through the static calls. The lists keep their own copy of the data, which is why "feed"
// still finds N1 after its entry is gone.
TEST_F(Table, ConstructingAnObjectEmptiesOnlyTheTable) {
  Ornavel::AddNode("N1", "Feed");
  Ornavel::AssignStream("N1", 2);
  Ornavel::AssignStream("N1", 1);
  Ornavel first;
  EXPECT_EQ(Ornavel::HasNode("N1"), 0);
  char out[8] = "";
  EXPECT_EQ(Ornavel::GetStreamId("INLET STREAM", 0, "feed", out), 1);
  EXPECT_EQ(Ornavel::GetStreamId("OUTLET STREAM", 0, "feed", out), 1);
  EXPECT_STREQ(out, "N1");

  // Copying and assigning objects changes no state.
  Ornavel::AddNode("N2", "Product");
  // Only the plain construction above empties the table. N2 was added after it and must survive a
  // copy, a copy assignment and an assignment from an rvalue.
  Ornavel second(first);
  second = first;
  second = std::move(first);
  EXPECT_EQ(DataOf("N2"), "Product");
  EXPECT_EQ(Ornavel::GetStreamId("INLET STREAM", 0, "FEED", out), 1);
}

// Clean also empties the lists, which construction leaves alone, and calling it again on an empty
// state is harmless.
TEST_F(Table, CleanEmptiesTheTableAndBothLists) {
  Ornavel::Clean();  // on an empty state
  Ornavel::AddNode("N1", "Feed");
  Ornavel::AssignStream("N1", 2);
  Ornavel::AssignStream("N1", 1);
  Ornavel::Clean();
  Ornavel::Clean();
  char out[8] = "none";
  EXPECT_EQ(Ornavel::HasNode("N1"), 0);
  EXPECT_EQ(Ornavel::GetStreamId("INLET STREAM", 0, "Feed", out), 0);
  EXPECT_EQ(Ornavel::GetStreamId("OUTLET STREAM", 0, "Feed", out), 0);
  EXPECT_STREQ(out, "none");
}

}  // namespace
}  // namespace ornavel_test

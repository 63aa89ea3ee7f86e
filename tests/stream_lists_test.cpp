// Assigning nodes to the inlet and outlet lists and finding them again.

#include <clocale>
#include <cstring>
#include <string>

#include "ornavel.h"
#include "test_support.h"

namespace ornavel_test {
namespace {

using StreamLists = CleanState;

// The identifier GetStreamId finds, or "<none>" (the buffer then untouched).
std::string StreamId(const char* slot, int position, const std::string& data) {
  char out[64] = "<none>";
  const int found = Ornavel::GetStreamId(slot, position, data.c_str(), out);
  const std::string id = out;
  if (!found) {
    EXPECT_EQ(id, "<none>") << "the buffer was written on a miss";
  }
  return id;
}

TEST_F(StreamLists, FindsTheNodeAtItsPositionWithItsData) {
  Ornavel::AddNode("N1", "Feed");
  Ornavel::AssignStream("N1", 1);
  EXPECT_EQ(StreamId("OUTLET STREAM", 0, "FEED"), "N1");
  EXPECT_EQ(StreamId("outlet stream", 0, "feed"), "N1");
  EXPECT_EQ(StreamId("Exit Stream", 0, "Feed"), "N1");
  EXPECT_EQ(StreamId("CPSTREAMNAME", 0, "Feed"), "N1");
  EXPECT_EQ(StreamId("OUTLET STREAM", 1, "Feed"), "<none>");
  EXPECT_EQ(StreamId("OUTLET STREAM", -1, "Feed"), "<none>");
  EXPECT_EQ(StreamId("OUTLET STREAM", 0, "Feed "), "<none>");
  EXPECT_EQ(StreamId("OUTLET STREAM", 0, "Fee"), "<none>");
  // Only outlet names select the outlet list.
  EXPECT_EQ(StreamId("INLET STREAM", 0, "Feed"), "<none>");
  EXPECT_EQ(StreamId("OUTLET STREAM ", 0, "Feed"), "<none>");
  EXPECT_EQ(StreamId("", 0, "Feed"), "<none>");
}

// Data matches when the bytes are equal once A to Z are folded to a to z:
// every pair of bytes, with both ends of each letter range and the bytes
// above 0x7F (Latin-1 letters such as 0xC9 and 0xE9 are never folded),
// whatever locale the host has set: also where its code page has letters
// above 0x7F.
TEST_F(StreamLists, DataMatchesWithOnlyAsciiLettersFolded) {
  auto fold = [](int c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; };
  for (int stored = 1; stored < 256; ++stored) {
    const std::string id = "N" + std::to_string(stored);
    Ornavel::AddNode(id.c_str(), std::string(1, static_cast<char>(stored)).c_str());
    Ornavel::AssignStream(id.c_str(), 1);
  }
#if defined(_WIN32)
  const char* const locales[] = {"C", ".1252"};
#else
  const char* const locales[] = {"C", "C.UTF-8"};
#endif
  for (const char* locale : locales) {
    SCOPED_TRACE(std::string("locale ") + locale);
    ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr);
    int wrong = 0;
    for (int stored = 1; stored < 256 && wrong < 10; ++stored) {
      for (int asked = 1; asked < 256; ++asked) {
        char out[16] = "";
        const char data[] = {static_cast<char>(asked), '\0'};
        const int found = Ornavel::GetStreamId("OUTLET STREAM", stored - 1, data, out);
        if (found != (fold(stored) == fold(asked) ? 1 : 0)) {
          ADD_FAILURE() << "stored byte " << stored << ", asked with " << asked << ": " << found;
          ++wrong;
        }
      }
    }
  }
  std::setlocale(LC_ALL, "C");
}

TEST_F(StreamLists, PositionsCountInOrderOfAssignmentPerList) {
  for (const char* id : {"N1", "N2", "N3"}) {
    Ornavel::AddNode(id, (std::string("data ") + id).c_str());
    Ornavel::AssignStream(id, 2);
  }
  Ornavel::AssignStream("N2", 1);
  Ornavel::AssignStream("N2", 2);  // a second time in the same list
  EXPECT_EQ(StreamId("INLET STREAM", 0, "data N1"), "N1");
  EXPECT_EQ(StreamId("Process Stream", 1, "data N2"), "N2");
  EXPECT_EQ(StreamId("Description", 2, "DATA N3"), "N3");
  EXPECT_EQ(StreamId("INLET STREAM 3", 3, "data N2"), "N2");
  EXPECT_EQ(StreamId("INLET STREAM", 4, "data N2"), "<none>");
  EXPECT_EQ(StreamId("OUTLET STREAM", 0, "data N2"), "N2");
  EXPECT_EQ(StreamId("OUTLET STREAM", 1, "data N2"), "<none>");
  // Only the node at the position is compared.
  EXPECT_EQ(StreamId("INLET STREAM", 0, "data N2"), "<none>");
}

TEST_F(StreamLists, DirectionsOtherThanOneAndTwoAppendNothing) {
  Ornavel::AddNode("N1", "Feed");
  for (int direction : {0, 3, -1, 12}) Ornavel::AssignStream("N1", direction);
  EXPECT_EQ(StreamId("INLET STREAM", 0, "Feed"), "<none>");
  EXPECT_EQ(StreamId("OUTLET STREAM", 0, "Feed"), "<none>");
}

TEST_F(StreamLists, AnIdentifierWithoutEntryIsHeldWithEmptyData) {
  Ornavel::AddNode("N1", "Feed");
  Ornavel::AssignStream("missing", 2);
  Ornavel::AssignStream("n1", 2);  // identifiers compare exactly
  EXPECT_EQ(StreamId("INLET STREAM", 0, ""), "missing");
  EXPECT_EQ(StreamId("INLET STREAM", 0, "x"), "<none>");
  EXPECT_EQ(StreamId("INLET STREAM", 1, ""), "n1");
  EXPECT_EQ(StreamId("INLET STREAM", 1, "Feed"), "<none>");
}

TEST_F(StreamLists, ListsHoldASnapshotOfTheData) {
  Ornavel::AddNode("N1", "Feed");
  Ornavel::AssignStream("N1", 2);
  Ornavel::AddNode("N1", "Product");
  EXPECT_EQ(StreamId("INLET STREAM", 0, "Product"), "<none>");
  EXPECT_EQ(StreamId("INLET STREAM", 0, "Feed"), "N1");
  char n1[] = "N1";
  Ornavel::RemoveNode(n1);
  Ornavel construct;
  Ornavel::Close();
  EXPECT_EQ(StreamId("INLET STREAM", 0, "feed"), "N1");
}

TEST_F(StreamLists, DataIsHeldCutTo255Characters) {
  std::string data(300, 'x');
  Ornavel::AddNode("N1", data.c_str());
  Ornavel::AssignStream("N1", 1);
  EXPECT_EQ(StreamId("OUTLET STREAM", 0, data), "<none>");
  EXPECT_EQ(StreamId("OUTLET STREAM", 0, data.substr(0, 255)), "N1");
  EXPECT_EQ(StreamId("OUTLET STREAM", 0, std::string(255, 'X')), "N1");
}

TEST_F(StreamLists, WritesTheWholeIdentifier) {
  const std::string id(500, 'i');
  Ornavel::AddNode(id.c_str(), "d");
  Ornavel::AssignStream(id.c_str(), 1);
  char out[502];
  std::memset(out, '#', sizeof out);
  ASSERT_EQ(Ornavel::GetStreamId("OUTLET STREAM", 0, "D", out), 1);
  EXPECT_EQ(std::string(out), id);
  EXPECT_EQ(out[501], '#');
}

TEST_F(StreamLists, RemoveStreamListEmptiesBothListsOnly) {
  Ornavel::RemoveStreamList();  // on empty lists
  Ornavel::AddNode("N1", "Feed");
  Ornavel::AssignStream("N1", 1);
  Ornavel::AssignStream("N1", 2);
  Ornavel::RemoveStreamList();
  EXPECT_EQ(StreamId("INLET STREAM", 0, "Feed"), "<none>");
  EXPECT_EQ(StreamId("OUTLET STREAM", 0, "Feed"), "<none>");
  EXPECT_EQ(Ornavel::HasNode("N1"), 1);
  Ornavel::AssignStream("N1", 2);  // positions start again at 0
  EXPECT_EQ(StreamId("INLET STREAM", 0, "Feed"), "N1");
}

}  // namespace
}  // namespace ornavel_test

// Which names mean an inlet stream and which an outlet stream.

#include <string>

#include "ornavel.h"
#include "test_support.h"

namespace ornavel_test {
namespace {

// Both predicates are run on each of these names, and each name must get 1 from the predicate of
// its own list and 0 from the other. A name therefore belongs in exactly one of the two arrays.
const char* const kInletNames[] = {
    "INLET STREAM",   "HOT INLET STREAM", "COLD INLET STREAM", "INLET STREAM 1",
    "INLET STREAM 2", "INLET STREAM 3",   "PROCESS STREAM",    "DESCRIPTION",
};
const char* const kOutletNames[] = {
    "OUTLET STREAM",   "EXIT STREAM",     "HOT OUTLET STREAM", "COLD OUTLET STREAM",
    "OUTLET STREAM 1", "OUTLET STREAM 2", "OUTLET STREAM 3",   "CpStreamName",
};

// Shifts only the 26 ASCII capitals, by 32 ('A' is 65, 'a' is 97), so the result does not depend
// on the locale as std::tolower would.
std::string Lower(std::string s) {
  for (char& c : s) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
  return s;
}

std::string Upper(std::string s) {
  for (char& c : s) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
  return s;
}

// CpStreamName is the one entry in mixed case, so it gives three different spellings. For the
// others Upper returns the name unchanged.
TEST(SlotNames, EachNameBelongsToItsOwnTableInAnyLetterCase) {
  for (const char* name : kInletNames) {
    for (const std::string& spelling : {std::string(name), Lower(name), Upper(name)}) {
      EXPECT_EQ(Ornavel::IsInStreamScrollSlot(spelling.c_str()), 1) << spelling;
      EXPECT_EQ(Ornavel::IsOutStreamScrollSlot(spelling.c_str()), 0) << spelling;
    }
  }
  for (const char* name : kOutletNames) {
    for (const std::string& spelling : {std::string(name), Lower(name), Upper(name)}) {
      EXPECT_EQ(Ornavel::IsInStreamScrollSlot(spelling.c_str()), 0) << spelling;
      EXPECT_EQ(Ornavel::IsOutStreamScrollSlot(spelling.c_str()), 1) << spelling;
    }
  }
  EXPECT_EQ(Ornavel::IsInStreamScrollSlot("Inlet Stream"), 1);
  EXPECT_EQ(Ornavel::IsInStreamScrollSlot("description"), 1);
}

// Each letter of each name, its case turned on its own, still matches.
TEST(SlotNames, EveryLetterMatchesInEitherCase) {
  // Turns one letter per round, so a failure points to a single position. The second test looks at
  // c, the letter before any change: testing spelling[i] would turn a freshly raised 'E' back into
  // 'e'. Spaces and digits stay, which simply repeats the plain name.
  auto check = [](const std::string& name, int inlet) {
    for (std::size_t i = 0; i < name.size(); ++i) {
      std::string spelling = name;
      const char c = spelling[i];
      if (c >= 'a' && c <= 'z') spelling[i] = static_cast<char>(c - 32);
      if (c >= 'A' && c <= 'Z') spelling[i] = static_cast<char>(c + 32);
      EXPECT_EQ(Ornavel::IsInStreamScrollSlot(spelling.c_str()), inlet) << spelling;
      EXPECT_EQ(Ornavel::IsOutStreamScrollSlot(spelling.c_str()), 1 - inlet) << spelling;
    }
  };
  for (const char* name : kInletNames) check(name, 1);
  for (const char* name : kOutletNames) check(name, 0);
}

// A name matches only as a whole. Both predicates are asked each time, because a 0 from one does
// not imply a 1 from the other.
TEST(SlotNames, NearMissesAreNeither) {
  const char* const misses[] = {
      "",
      "INLET STREAM ",
      " INLET STREAM",
      "INLET  STREAM",
      "INLET\tSTREAM",
      "INLET STREAM1",
      "INLET STREAM 4",
      "INLET STREAM 10",
      "INLET",
      "STREAM",
      "OUTLET",
      "OUTLET STREAM 4",
      "CpStreamNam",
      "CpStreamNames",
      "\xc9XIT STREAM",  // bytes outside ASCII are never folded
      "INLET STREAM\n",
  };
  for (const char* name : misses) {
    EXPECT_EQ(Ornavel::IsInStreamScrollSlot(name), 0) << "'" << name << "'";
    EXPECT_EQ(Ornavel::IsOutStreamScrollSlot(name), 0) << "'" << name << "'";
  }
}

}  // namespace
}  // namespace ornavel_test

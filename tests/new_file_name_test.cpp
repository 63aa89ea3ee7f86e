// The name of the new file a save makes beside the old one, and how the
// tool knows one again.

#include "file/new_file_name.h"

#include <gtest/gtest.h>

#include <string>

namespace ornavel {
namespace {

TEST(NewFileName, GrowsTheNameWhereItFitsAndIsShortWhereNot) {
  const struct {
    std::size_t length;  // of the old file's name
    std::size_t longest;
    bool grown;          // ".NAME.XXXXXX", else ".ornavel.XXXXXX"
  } cases[] = {
      {10, 255, true}, {247, 255, true}, {248, 255, false}, {255, 255, false}, {4, 12, true},
      {5, 12, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + " in " + std::to_string(c.longest));
    const std::string name(c.length, 'n');
    const std::string made = NewFileName(name, c.length, c.longest, 0xABC123u);
    EXPECT_EQ(made, c.grown ? "." + name + ".abc123" : std::string(".ornavel.abc123"));
    EXPECT_LE(made.size(), std::max<std::size_t>(c.longest, 15));
    EXPECT_TRUE(IsNewFileName(made, name));
  }
  // Only the low 24 bits, as six digits.
  EXPECT_EQ(NewFileName("dispid.dat", 10, 255, 0xFF000001u), ".dispid.dat.000001");
}

TEST(NewFileName, IsKnownAgainBesideItsFileOnly) {
  const struct {
    const char* candidate;
    const char* name;
    bool is_one;
  } cases[] = {
      {".dispid.dat.0a1b2c", "dispid.dat", true},  {".ornavel.ffffff", "dispid.dat", true},
      {".nodes.dat.0a1b2c", "nodes.dat", true},    {".nodes.dat.0a1b2c", "dispid.dat", false},
      {".dispid.dat.0A1B2C", "dispid.dat", false}, {".dispid.dat.0a1b2", "dispid.dat", false},
      {".dispid.dat.other", "dispid.dat", false},  {"dispid.dat.0a1b2c", "dispid.dat", false},
      {".dispid.dat", "dispid.dat", false},        {".0a1b2c", "dispid.dat", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsNewFileName(c.candidate, c.name), c.is_one) << c.candidate << " beside " << c.name;
  }
}

}  // namespace
}  // namespace ornavel

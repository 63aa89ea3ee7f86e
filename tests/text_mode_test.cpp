// The text-mode translation that the POSIX build applies to the node file.

#include "file/text_mode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace ornavel {
namespace {

// Fixes the translation rules with tables of exact strings, first for TextToDisk and then for
// DiskToText, and joins the two in a round trip. The block test at the end takes DiskToText's
// answer for the whole input as the expected one, so it shows that DiskTextDecoder agrees with it,
// while the tables show that the answer itself is right.
TEST(TextMode, EveryLfReachesTheDiskAsCrLf) {
  const struct {
    const char* name;
    std::string text;
    std::string disk;
  } cases[] = {
      {"empty", "", ""},
      {"no LF", "a=1", "a=1"},
      {"lines", "a=1\nb=2\n", "a=1\r\nb=2\r\n"},
      {"LF inside data", "k=x\ny\n", "k=x\r\ny\r\n"},
      {"CR untouched", "a\r\n", "a\r\r\n"},
      {"only LFs", "\n\n", "\r\n\r\n"},
      {"0x1A untouched", "a\x1a\n", "a\x1a\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(TextToDisk(c.text), c.disk) << c.name;
}

// A CR goes only when an LF follows directly: in "a\r\r\n" the first CR stays and the second goes,
// which leaves "a\r\n". The NUL case passes lengths because a string made from the bare literal
// would end at the NUL.
TEST(TextMode, ReaderSeesCrLfAsLfAndStopsAt0x1A) {
  const struct {
    const char* name;
    std::string disk;
    std::string text;
  } cases[] = {
      {"empty", "", ""},
      {"CR LF", "a\r\nb\r\n", "a\nb\n"},
      {"lone LF", "a\nb", "a\nb"},
      {"lone CR", "a\rb", "a\rb"},
      {"CR at the end", "a\r", "a\r"},
      {"CR CR LF", "a\r\r\n", "a\r\n"},
      {"LF CR", "\n\r", "\n\r"},
      {"0x1A ends", "a\r\nb\x1a\r\nc", "a\nb"},
      {"CR before 0x1A", "a\r\x1a\n", "a\r"},
      {"NUL kept", std::string("a\0\r\n", 4), std::string("a\0\n", 3)},
      {"high bytes", "\x80\xff\r\n", "\x80\xff\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(DiskToText(c.disk), c.text) << c.name;
}

TEST(TextMode, WhatIsWrittenReadsBackUnchanged) {
  // Every byte but 0x1A, in lines of growing length.
  std::string text;
  for (int length = 0; length < 300; ++length) {
    for (int i = 0; i < length; ++i) {
      const char c = static_cast<char>((length * 7 + i) % 256);
      // A 0x1A would end the reading there and cut off all later lines, so another byte takes its
      // place.
      text += c == '\x1a' ? 'z' : c;
    }
    text += '\n';
  }
  EXPECT_EQ(DiskToText(TextToDisk(text)), text);
}

}  // namespace
}  // namespace ornavel

namespace ornavel {
namespace {

// Feeds bytes to a DiskTextDecoder in blocks of one size.
std::string DecodeInBlocks(std::string bytes, std::size_t block) {
  DiskTextDecoder decoder;
  std::string text;
  auto sink = [&text](std::string_view piece) { text.append(piece); };
  for (std::size_t at = 0; at < bytes.size(); at += block) {
    if (!decoder.Decode(&bytes[at], std::min(block, bytes.size() - at), sink)) break;
  }
  // Needed after the last block, however the loop ended: a CR at the end of a block may or may not
  // have an LF after it, and the input "\r" must still come out as "\r".
  decoder.Finish(sink);
  return text;
}

TEST(TextMode, BlocksReadAsTheWholeDoes) {
  const std::string inputs[] = {
      "a=1\r\nb=2\r\n", "\r\r\n\r\r", "\r", "\r\n", "x\r\ry\r\n\r", "ab\r\x1a\r\ncd",
      "\n\r\n\r\r\r\n\x1a", std::string("k=\0\r\n", 5),
  };
  for (const std::string& bytes : inputs) {
    // Size 1 parts every CR from its LF; the largest size exceeds the input, which then goes in
    // with one call.
    for (std::size_t block = 1; block <= bytes.size() + 1; ++block) {
      EXPECT_EQ(DecodeInBlocks(bytes, block), DiskToText(bytes)) << "block " << block;
    }
  }
}

}  // namespace
}  // namespace ornavel

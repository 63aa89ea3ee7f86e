// Formatting the table as the node file's lines, and merging node text that
// arrives in pieces, as the reader gets it.

#include "file/node_format.h"

#include <gtest/gtest.h>

#include <string>

#include "file/text_mode.h"

namespace ornavel {
namespace {

TEST(NodeFormat, PiecesMergeAsTheWholeText) {
  const std::string texts[] = {
      "a=1\nb=2\n",
      "k=\nk=abc",
      "\n\nno equals\n=v\nx=y=z",
      std::string("a=1\0junk\nb\0=2\nc=3", 17),
      "z=1\na=2\nm=3\na=4\n",
      "long=" + std::string(300, 'd') + "\nshort=1",
  };
  for (const std::string& text : texts) {
    NodeTable whole;
    MergeNodeText(text, whole);
    for (std::size_t piece = 1; piece <= text.size(); ++piece) {
      NodeTable table;
      NodeTextMerger merger(table);
      for (std::size_t at = 0; at < text.size(); at += piece) {
        merger.Feed(std::string_view(text).substr(at, piece));
      }
      merger.Finish();
      EXPECT_EQ(table, whole) << "pieces of " << piece;
    }
  }
}

// Formatted with CR LF, the lines are the LF text with each LF grown, also
// where identifiers and data are nothing but line breaks: the most a line
// can grow, written across many pieces.
TEST(NodeFormat, CrLfLinesAreTheTextAsTextModeWritesIt) {
  NodeTable table = {{"", ""}, {"a", "1"}, {"k", "x\ny"}, {"\n", "\n\n"}};
  for (int i = 0; i < 3000; ++i) {
    table[std::to_string(i)] = std::string(1 + i % 1000, '\n');
    table["\n" + std::to_string(i)] = "v";
  }
  std::string lines;
  std::size_t pieces = 0;
  FormatNodeText(table, /*crlf=*/true, [&](std::string_view piece) {
    lines.append(piece);
    ++pieces;
  });
  EXPECT_GT(pieces, 2u);
  EXPECT_TRUE(lines == TextToDisk(FormatNodeText(table))) << "the lines differ";
}

}  // namespace
}  // namespace ornavel

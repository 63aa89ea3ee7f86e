// Formatting the table as the node file's lines, and merging node text that
// arrives in pieces, as the reader gets it.

#include "file/node_format.h"

#include <gtest/gtest.h>

#include <string>

#include "file/text_mode.h"

namespace ornavel {
namespace {

// The table that text makes when it arrives in pieces of piece bytes.
NodeTable MergedInPieces(const std::string& text, std::size_t piece) {
  NodeTable table;
  NodeTextMerger merger(table);
  for (std::size_t at = 0; at < text.size(); at += piece) {
    merger.Feed(std::string_view(text).substr(at, piece));
  }
  merger.Finish();
  return table;
}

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
      EXPECT_EQ(MergedInPieces(text, piece), whole) << "pieces of " << piece;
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

// A line counts up to its first NUL, also the last line of a file that no
// line break ends, and also when it arrives in pieces.
TEST(NodeFormat, ALineEndsAtItsFirstNul) {
  const char raw[] = "x=1\na=b\0c\0d";
  const std::string text(raw, sizeof raw - 1);
  for (std::size_t piece = 1; piece <= text.size(); ++piece) {
    EXPECT_EQ(MergedInPieces(text, piece), (NodeTable{{"a", "b"}, {"x", "1"}}))
        << "pieces of " << piece;
  }
}

// Entries whose lines, grown by CR LF, come to just under, at and just over
// the writer's piece, alone and after others: the piece holds each whole or
// one is made for it, and nothing is written past its end (AddressSanitizer
// watches the pieces).
TEST(NodeFormat, LinesAroundThePiecesSizeAreWrittenWhole) {
  constexpr std::size_t kPiece = 512 * 1024;
  for (const std::size_t line : {kPiece - 3, kPiece - 2, kPiece - 1, kPiece, kPiece + 1,
                                 2 * kPiece + 7}) {
    for (const bool all_lf : {false, true}) {
      // "id=data\r\n": with all_lf, identifier and data are line breaks,
      // each of which grows to two bytes.
      const std::size_t body = all_lf ? (line - 3) / 2 : line - 3;
      const std::size_t id_size = body / 3;
      const char fill = all_lf ? '\n' : 'x';
      for (const std::size_t before : {std::size_t{0}, std::size_t{1000}, kPiece / 2}) {
        NodeTable table;
        if (before > 0) table["\x01"] = std::string(before, 'b');
        table[std::string(id_size, fill)] = std::string(body - id_size, fill);
        table["\x7f"] = "after";
        std::string lines;
        FormatNodeText(table, /*crlf=*/true, [&](std::string_view piece) { lines.append(piece); });
        EXPECT_TRUE(lines == TextToDisk(FormatNodeText(table)))
            << "line of " << line << ", after " << before << (all_lf ? ", LFs" : "");
      }
    }
  }
}

}  // namespace
}  // namespace ornavel

// Formatting the table as the node file's lines, and merging node text that
// arrives in pieces, as the reader gets it.

#include "file/node_format.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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

// What a merger tells its observer, line by line.
struct Told {
  std::size_t number;
  std::string line;
  bool has_id;
  std::string id, data;
  bool fresh;

  bool operator==(const Told& other) const {
    return number == other.number && line == other.line && has_id == other.has_id &&
           id == other.id && data == other.data && fresh == other.fresh;
  }
};

class Recorder : public NodeTextMerger::LineObserver {
 public:
  void OnLine(std::size_t number, std::string_view line, const std::string_view* id,
              std::string_view data, bool fresh) override {
    told.push_back({number, std::string(line), id != nullptr,
                    id != nullptr ? std::string(*id) : "", std::string(data), fresh});
  }
  std::vector<Told> told;
};

// The merge as the reader's rules say it, one line after another: what the
// table must hold, and what the observer must be told.
std::vector<Told> MergedLineByLine(const std::string& text, NodeTable& table) {
  std::vector<Told> told;
  std::size_t number = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t lf = text.find('\n', at);
    if (lf == std::string::npos) lf = text.size();
    std::string line = text.substr(at, lf - at);
    line = line.substr(0, line.find('\0'));
    at = lf + 1;
    const std::size_t eq = line.find('=');
    ++number;
    if (eq == std::string::npos) {
      told.push_back({number, line, false, "", "", false});
      continue;
    }
    const std::string id = line.substr(0, eq), data = line.substr(eq + 1);
    const bool fresh = table.count(id) == 0;
    table[id] = data;
    told.push_back({number, line, true, id, data, fresh});
  }
  return told;
}

// Text in any order merges as line by line, in pieces of any size, into a
// table that held entries before: the lines in key order, then, from one
// out of order on, the rest sorted and entered at the end; a later line of
// an identifier still counts, and the observer hears of every line in file
// order, as it stood.
TEST(NodeFormat, TextInAnyOrderMergesAsLineByLine) {
  std::mt19937 random(20270103);
  const std::string ids[] = {"", "a", "ab", "b", "k ", "z", "\xff", "m=n", "q"};
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const int lines = static_cast<int>(random() % 40);
    for (int i = 0; i < lines; ++i) {
      switch (random() % 10) {
        case 0: text += "no equals"; break;
        case 1: text += ""; break;
        case 2: text += ids[random() % 9] + "=x" + std::string(1, '\0') + "after"; break;
        default: text += ids[random() % 9] + "=" + std::to_string(random() % 100); break;
      }
      if (i + 1 < lines || random() % 2 == 0) text += "\n";
    }
    NodeTable before;
    if (random() % 2 == 0) before = {{"a", "old"}, {"n", "old"}};
    NodeTable expected = before;
    const std::vector<Told> told = MergedLineByLine(text, expected);
    const std::size_t piece = 1 + random() % (text.size() + 1);
    NodeTable table = before;
    Recorder recorder;
    NodeTextMerger merger(table, &recorder);
    for (std::size_t at = 0; at < text.size(); at += piece) {
      merger.Feed(std::string_view(text).substr(at, piece));
    }
    merger.Finish();
    ASSERT_EQ(table, expected) << "round " << round;
    ASSERT_TRUE(recorder.told == told) << "round " << round << ": the observer heard otherwise";
  }
}

}  // namespace
}  // namespace ornavel

// Merging node text that arrives in pieces, as the reader gets it.

#include "file/node_format.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace ornavel

// What "ornavel diff" prints of two tables: the entries that differ, met
// one by one in key order.

#ifndef ORNAVEL_TOOLS_DIFF_FORMAT_H_
#define ORNAVEL_TOOLS_DIFF_FORMAT_H_

#include <cstddef>
#include <string_view>

#include "file/node_format.h"

namespace ornavel::tool {

enum class DiffStyle {
  kLines,  // "-id=data" for the left's entry, "+id=data" for the right's, each and LF
  kJson,   // a JSON array of {"id": ID, "-": DATA, "+": DATA}, a side left out where it has none
  kBrief,  // nothing: only whether they differ
};

class DiffPrinter {
 public:
  DiffPrinter(DiffStyle style, bool escaped) : style_(style), escaped_(escaped) {}

  // An identifier whose entries differ; left or right is null where that
  // side has none.
  void Add(std::string_view id, const std::string_view* left, const std::string_view* right);
  // After the last; the number of identifiers that differ.
  std::size_t Finish();

 private:
  DiffStyle style_;
  bool escaped_;
  std::size_t count_ = 0;
};

// Gives printer the entries of left and right that differ, in key order.
void DiffTables(const NodeTable& left, const NodeTable& right, DiffPrinter& printer);

}  // namespace ornavel::tool

#endif  // ORNAVEL_TOOLS_DIFF_FORMAT_H_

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

// Gives printer what differs between two sides read in key order, each a
// cursor over its entries: Next() moves to the first entry and on, false
// past the last; id() and data() are those of the entry at hand.
template <typename Left, typename Right>
void DiffInKeyOrder(Left& left, Right& right, DiffPrinter& printer) {
  bool on_left = left.Next(), on_right = right.Next();
  while (on_left || on_right) {
    if (!on_right || (on_left && left.id() < right.id())) {
      const std::string_view data = left.data();
      printer.Add(left.id(), &data, nullptr);
      on_left = left.Next();
    } else if (!on_left || right.id() < left.id()) {
      const std::string_view data = right.data();
      printer.Add(right.id(), nullptr, &data);
      on_right = right.Next();
    } else {
      if (left.data() != right.data()) {
        const std::string_view was = left.data(), is = right.data();
        printer.Add(left.id(), &was, &is);
      }
      on_left = left.Next();
      on_right = right.Next();
    }
  }
}

// Gives printer the entries of left and right that differ, in key order.
void DiffTables(const NodeTable& left, const NodeTable& right, DiffPrinter& printer);

}  // namespace ornavel::tool

#endif  // ORNAVEL_TOOLS_DIFF_FORMAT_H_

// The forms in which "ornavel list" prints a table.

#ifndef ORNAVEL_TOOLS_LIST_FORMAT_H_
#define ORNAVEL_TOOLS_LIST_FORMAT_H_

#include <string>
#include <string_view>

#include "file/node_format.h"

namespace ornavel::tool {

enum class ListStyle {
  kLines,     // "id=data" and LF
  kNulEnded,  // "id=data" and NUL
  kJson,      // one JSON object of UTF-8 text (shown_text.h's Utf8Escaped)
};

// Prints entries given one by one in key order, in style: the bytes as they
// are, or, with escaped, with what a terminal would not show escaped
// (shown_text.h's Escaped). JSON is never escaped so.
class ListPrinter {
 public:
  ListPrinter(ListStyle style, bool escaped) : style_(style), escaped_(escaped) {}

  void Add(std::string_view id, std::string_view data);
  // After the last entry.
  void Finish();

 private:
  ListStyle style_;
  bool escaped_;
  bool any_ = false;
};

// text of the code page as a JSON string: its characters in UTF-8, a
// backslash doubled and a byte that is no character as \xHH, so that every
// identifier keeps a key of its own.
std::string JsonString(std::string_view text);

// Prints every entry of table in key order, as ListPrinter does.
void PrintList(const NodeTable& table, ListStyle style, bool escaped);

}  // namespace ornavel::tool

#endif  // ORNAVEL_TOOLS_LIST_FORMAT_H_

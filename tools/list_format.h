// The forms in which "ornavel list" prints a table.

#ifndef ORNAVEL_TOOLS_LIST_FORMAT_H_
#define ORNAVEL_TOOLS_LIST_FORMAT_H_

#include <string>
#include <string_view>

#include "file/node_format.h"

namespace ornavel::tool {

enum class ListStyle {
  kLines,         // "id=data" and LF, the bytes as they are
  kEscapedLines,  // the same with what a terminal would not show escaped (shown_text.h)
  kNulEnded,      // "id=data" and NUL
  kJson,          // one JSON object; bytes that are not UTF-8 become U+FFFD
};

// Prints every entry of table in key order, in style.
void PrintList(const NodeTable& table, ListStyle style);

}  // namespace ornavel::tool

#endif  // ORNAVEL_TOOLS_LIST_FORMAT_H_

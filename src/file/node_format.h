// The node file's text: one "id=data" line per entry, in key order.

#ifndef ORNAVEL_FILE_NODE_FORMAT_H_
#define ORNAVEL_FILE_NODE_FORMAT_H_

#include <map>
#include <string>
#include <string_view>

namespace ornavel {

using NodeTable = std::map<std::string, std::string>;

// Merges text into table, line by line in order. A line is read up to its LF
// (or the end of text) and, like a C string, up to its first NUL. The text
// before its first "=" is the identifier, the rest the data; a line without
// "=" is skipped. Each pair sets or replaces its entry, nothing is trimmed.
void MergeNodeText(std::string_view text, NodeTable& table);

// The table as text: "id=data" and an LF for each entry, in key order.
std::string FormatNodeText(const NodeTable& table);

}  // namespace ornavel

#endif  // ORNAVEL_FILE_NODE_FORMAT_H_

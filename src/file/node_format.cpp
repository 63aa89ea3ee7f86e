#include "file/node_format.h"

#include <iterator>

namespace ornavel {

void MergeNodeText(std::string_view text, NodeTable& table) {
  // Files arrive in key order, so each pair usually belongs right after the
  // one before: that is the hint.
  auto hint = table.end();
  ForEachNodeLine(text, [&](std::string_view line) {
    std::string_view id, data;
    if (!SplitNodeLine(line, &id, &data)) return;
    const auto it = table.try_emplace(hint, std::string(id));
    it->second.assign(data);
    hint = std::next(it);
  });
}

std::string FormatNodeText(const NodeTable& table) {
  std::size_t size = 0;
  for (const auto& [id, data] : table) size += id.size() + data.size() + 2;
  std::string text;
  text.reserve(size);
  for (const auto& [id, data] : table) {
    text.append(id).append(1, '=').append(data).append(1, '\n');
  }
  return text;
}

}  // namespace ornavel

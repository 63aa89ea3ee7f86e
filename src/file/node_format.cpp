#include "file/node_format.h"

#include <iterator>

namespace ornavel {

void NodeTextMerger::Feed(std::string_view text) {
  if (!partial_.empty()) {
    const std::size_t lf = text.find('\n');
    partial_.append(text.substr(0, lf));
    if (lf == std::string_view::npos) return;
    TakeLine(std::string_view(partial_).substr(0, partial_.find('\0')));
    partial_.clear();
    text.remove_prefix(lf + 1);
  }
  const std::size_t last_lf = text.rfind('\n');
  const std::size_t whole = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  ForEachNodeLine(text.substr(0, whole), [this](std::string_view line) { TakeLine(line); });
  partial_.assign(text.substr(whole));
}

void NodeTextMerger::Finish() {
  if (!partial_.empty()) TakeLine(std::string_view(partial_).substr(0, partial_.find('\0')));
  partial_.clear();
}

void NodeTextMerger::TakeLine(std::string_view line) {
  std::string_view id, data;
  if (!SplitNodeLine(line, &id, &data)) return;
  // Files arrive in key order, so each pair usually belongs right after the
  // one before.
  const auto it = table_.try_emplace(hint_, std::string(id));
  it->second.assign(data);
  hint_ = std::next(it);
}

void MergeNodeText(std::string_view text, NodeTable& table) {
  NodeTextMerger merger(table);
  merger.Feed(text);
  merger.Finish();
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

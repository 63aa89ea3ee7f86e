#include "file/node_format.h"

namespace ornavel {

void NodeTextMerger::Feed(std::string_view text) {
  if (!partial_.empty()) {
    const std::size_t lf = text.find('\n');
    partial_.append(text.substr(0, lf));
    if (lf == std::string_view::npos) return;
    TakePartialLine();
    text.remove_prefix(lf + 1);
  }
  const std::size_t last_lf = text.rfind('\n');
  const std::size_t whole = last_lf == std::string_view::npos ? 0 : last_lf + 1;
  ForEachNodeLine(text.substr(0, whole), [this](std::string_view line) { TakeLine(line); });
  partial_.assign(text.substr(whole));
}

void NodeTextMerger::Finish() {
  if (!partial_.empty()) TakePartialLine();
}

void NodeTextMerger::TakePartialLine() {
  // Like every line, it counts up to its first NUL.
  TakeLine(std::string_view(partial_).substr(0, partial_.find('\0')));
  partial_.clear();
}

void NodeTextMerger::TakeLine(std::string_view line) {
  ++lines_;
  std::string_view id, data;
  if (!SplitNodeLine(line, &id, &data)) {
    if (observer_ != nullptr) observer_->OnLine(lines_, line, nullptr, false);
    return;
  }
  // Files arrive in key order, so each pair usually goes right after the one
  // before; given that one as the hint, the map appends without a search.
  const std::size_t entries = table_.size();
  hint_ = table_.try_emplace(hint_, std::string(id), data);
  const bool fresh = table_.size() != entries;
  if (!fresh) hint_->second.assign(data);  // a later line replaces
  if (observer_ != nullptr) observer_->OnLine(lines_, line, &*hint_, fresh);
}

void MergeNodeText(std::string_view text, NodeTable& table) {
  NodeTextMerger merger(table);
  merger.Feed(text);
  merger.Finish();
}

std::string FormatNodeText(const NodeTable& table) {
  std::string text;
  FormatNodeText(table, /*crlf=*/false, [&text](std::string_view piece) { text.append(piece); });
  return text;
}

}  // namespace ornavel

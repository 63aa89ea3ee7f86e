#include "file/node_format.h"

#include <algorithm>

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
  if (keeping_) EnterKept();
}

void NodeTextMerger::TakePartialLine() {
  // Like every line, it counts up to its first NUL.
  TakeLine(std::string_view(partial_).substr(0, partial_.find('\0')));
  partial_.clear();
}

void NodeTextMerger::TakeLine(std::string_view line) {
  ++lines_;
  if (keeping_) return Keep(line);
  std::string_view id, data;
  if (!SplitNodeLine(line, &id, &data)) {
    if (observer_ != nullptr) observer_->OnLine(lines_, line, nullptr, {}, false);
    return;
  }
  if (hint_ != table_.end() && id < hint_->first) {
    keeping_ = true;
    first_kept_ = lines_;
    return Keep(line);
  }
  // Files arrive in key order, so each pair usually goes right after the one
  // before; given that one as the hint, the map appends without a search.
  const std::size_t entries = table_.size();
  hint_ = table_.try_emplace(hint_, std::string(id), data);
  const bool fresh = table_.size() != entries;
  if (!fresh) hint_->second.assign(data);  // a later line replaces
  if (observer_ != nullptr) observer_->OnLine(lines_, line, &id, data, fresh);
}

void NodeTextMerger::Keep(std::string_view line) {
  const std::size_t eq = line.find('=');
  std::uint64_t head = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    head = head << 8 | (i < eq && i < line.size() ? static_cast<unsigned char>(line[i]) : 0);
  }
  constexpr std::size_t kPiece = 1 << 20;
  if (kept_text_.empty() || kept_text_.back().size() + line.size() > kept_text_.back().capacity()) {
    kept_text_.emplace_back().reserve(std::max(kPiece, line.size()));
  }
  std::string& piece = kept_text_.back();
  kept_lines_.push_back(
      {head, piece.data() + piece.size(), line.size(), eq, kept_lines_.size(), false});
  piece.append(line);
}

void NodeTextMerger::EnterKept() {
  const auto text = [](const Kept& kept) { return std::string_view(kept.text, kept.size); };
  const auto id = [&text](const Kept& kept) { return text(kept).substr(0, kept.id_size); };
  const auto has_id = [](const Kept& kept) { return kept.id_size != std::string_view::npos; };
  // The lines with "=" by identifier, and of one identifier in file order;
  // the heads decide most comparisons without a look at the text. Lines
  // without "=" go last.
  std::sort(kept_lines_.begin(), kept_lines_.end(), [&](const Kept& a, const Kept& b) {
    if (has_id(a) != has_id(b)) return has_id(a);
    if (a.head != b.head) return a.head < b.head;
    const int order = id(a).compare(id(b));
    return order != 0 ? order < 0 : a.place < b.place;
  });
  NodeTable::iterator hint = table_.end();
  // In this order the lines' text is read from all over: it is asked for
  // some lines ahead, so that it is there when its turn comes.
  constexpr std::size_t kAhead = 16;
  for (std::size_t i = 0; i < kept_lines_.size() && has_id(kept_lines_[i]); ++i) {
#if defined(__GNUC__)
    if (i + kAhead < kept_lines_.size()) __builtin_prefetch(kept_lines_[i + kAhead].text);
#endif
    Kept& kept = kept_lines_[i];
    const std::string_view data = text(kept).substr(kept.id_size + 1);
    const std::size_t entries = table_.size();
    // Right after the line before in this order, as for lines in key order.
    hint = table_.try_emplace(hint, std::string(id(kept)), data);
    kept.fresh = table_.size() != entries;
    if (!kept.fresh) hint->second.assign(data);
  }
  if (observer_ != nullptr) {
    std::sort(kept_lines_.begin(), kept_lines_.end(),
              [](const Kept& a, const Kept& b) { return a.place < b.place; });
    for (const Kept& kept : kept_lines_) {
      const std::size_t number = first_kept_ + kept.place;
      if (!has_id(kept)) {
        observer_->OnLine(number, text(kept), nullptr, {}, false);
      } else {
        const std::string_view line_id = id(kept);
        observer_->OnLine(number, text(kept), &line_id, text(kept).substr(kept.id_size + 1),
                          kept.fresh);
      }
    }
  }
  keeping_ = false;
  kept_text_.clear();
  kept_text_.shrink_to_fit();
  kept_lines_.clear();
  kept_lines_.shrink_to_fit();
  hint_ = table_.end();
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

#include "file/node_format.h"

#include <cstring>
#include <iterator>

namespace ornavel {
namespace {

// Sets or replaces one entry. hint is where the previous pair went; files
// arrive in key order, so the next one usually belongs right after it.
void SetOrReplace(NodeTable& table, NodeTable::iterator& hint,
                  std::string_view id, std::string_view data) {
  const auto it = table.try_emplace(hint, std::string(id));
  it->second.assign(data);
  hint = std::next(it);
}

}  // namespace

void MergeNodeText(std::string_view text, NodeTable& table) {
  // NUL bytes are rare; only look for them per line when there is one.
  const bool has_nul = std::memchr(text.data(), '\0', text.size()) != nullptr;
  auto hint = table.end();
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
    const char* line_end = lf ? lf : end;
    const char* next = lf ? lf + 1 : end;
    if (has_nul) {
      if (const void* nul = std::memchr(p, '\0', line_end - p)) {
        line_end = static_cast<const char*>(nul);
      }
    }
    if (const void* eq = std::memchr(p, '=', line_end - p)) {
      const char* sep = static_cast<const char*>(eq);
      SetOrReplace(table, hint, std::string_view(p, sep - p),
                   std::string_view(sep + 1, line_end - sep - 1));
    }
    p = next;
  }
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

#include "suggestion.h"

#include <algorithm>

namespace ornavel::tool {
namespace {

// The optimal string alignment distance of a and b: insertions, deletions,
// substitutions and swaps of two neighbours, each one edit.
std::size_t Edits(std::string_view a, std::string_view b) {
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t changed = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + changed});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

}  // namespace

std::string Suggestion(std::string_view word, const std::vector<std::string>& choices) {
  constexpr std::size_t kFarthest = 2;
  std::string best;
  std::size_t nearest = kFarthest + 1;
  bool tied = false;
  for (const std::string& choice : choices) {
    const std::size_t edits = Edits(word, choice);
    // A word of one or two letters is two edits from anything as short.
    if (edits >= choice.size()) continue;
    if (edits < nearest) {
      best = choice;
      nearest = edits;
      tied = false;
    } else if (edits == nearest) {
      tied = true;
    }
  }
  return tied ? "" : best;
}

}  // namespace ornavel::tool

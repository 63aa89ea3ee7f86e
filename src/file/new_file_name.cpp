/*
 * Builds the name of a save's new file and recognises such names again. Both directions rely on
 * kShortStem and kSuffixDigits, and the "%06x" format must agree with them.
 */
#include "file/new_file_name.h"

#include <cstdio>

namespace ornavel {
namespace {

constexpr std::string_view kShortStem = ".ornavel";
constexpr std::size_t kSuffixDigits = 6;

// Whether text is a "." and the six digits of a suffix.
bool IsSuffix(std::string_view text) {
  if (text.size() != 1 + kSuffixDigits || text[0] != '.') return false;
  for (const char c : text.substr(1)) {
    if (!(('0' <= c && c <= '9') || ('a' <= c && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::string NewFileName(std::string_view name, std::size_t length, std::size_t longest,
                        unsigned random) {
  char suffix[1 + kSuffixDigits + 1];
  // The mask keeps the number to six digits, so the text fits suffix: 0x12abcdef gives ".abcdef".
  std::snprintf(suffix, sizeof suffix, ".%06x", random & 0xFFFFFFu);
  // "." before the name and the suffix after it: 8 characters more.
  const bool fits = length + 1 + sizeof suffix - 1 <= longest;
  // With longest 255, a length of 247 just fits (247 + 8); 248 takes the short stem.
  std::string made = fits ? "." + std::string(name) : std::string(kShortStem);
  return made.append(suffix);
}

bool IsNewFileName(std::string_view candidate, std::string_view name) {
  if (candidate.size() < 1 + kSuffixDigits) return false;
  // The size check above keeps this unsigned subtraction from wrapping.
  const std::size_t stem = candidate.size() - (1 + kSuffixDigits);
  if (!IsSuffix(candidate.substr(stem))) return false;
  const std::string_view head = candidate.substr(0, stem);
  // Sizes are compared first, so head[0] is not read from an empty head.
  return head == kShortStem || (head.size() == name.size() + 1 && head[0] == '.' &&
                                head.substr(1) == name);
}

}  // namespace ornavel

#include "shown_text.h"

#include "system.h"

namespace ornavel::tool {
namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

void AppendEscape(unsigned char c, std::string* out) {
  static constexpr char kHex[] = "0123456789abcdef";
  switch (c) {
    case '\t': *out += "\\t"; break;
    case '\n': *out += "\\n"; break;
    case '\r': *out += "\\r"; break;
    case '\\': *out += "\\\\"; break;
    default: *out += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
  }
}

// The length of the valid UTF-8 sequence of two to four bytes at the start
// of text, or 0 if there is none (overlong forms and surrogates are none).
std::size_t Utf8Sequence(std::string_view text) {
  const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

// text with a backslash escaped, and a byte of no valid UTF-8 sequence
// where utf8 says the text is UTF-8 (where not, it is the code page's);
// with controls, control bytes too.
std::string EscapedText(std::string_view text, bool controls, bool utf8) {
  std::string shown;
  shown.reserve(text.size());
  while (!text.empty()) {
    const auto c = static_cast<unsigned char>(text[0]);
    std::size_t taken = 1;
    if (c == '\\' || (controls && IsControl(c))) {
      AppendEscape(c, &shown);
    } else if (c < 0x80 || !utf8) {
      shown += static_cast<char>(c);
    } else if ((taken = Utf8Sequence(text)) == 0) {
      AppendEscape(c, &shown);
      taken = 1;
    } else {
      shown.append(text.data(), taken);
    }
    text.remove_prefix(taken);
  }
  return shown;
}

}  // namespace

std::string Escaped(std::string_view text) {
  return EscapedText(text, /*controls=*/true, NodeTextIsUtf8());
}

std::string ControlsEscaped(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (const char c : text) {
    if (IsControl(static_cast<unsigned char>(c))) {
      AppendEscape(static_cast<unsigned char>(c), &shown);
    } else {
      shown += c;
    }
  }
  return shown;
}

std::string Quoted(std::string_view text) { return "\"" + Escaped(text) + "\""; }

std::string QuotedPath(std::string_view path) {
  return "\"" + (IsSeparator('\\') ? ControlsEscaped(path) : Escaped(path)) + "\"";
}

std::string Utf8Escaped(std::string_view utf8) {
  return EscapedText(utf8, /*controls=*/false, /*utf8=*/true);
}

}  // namespace ornavel::tool

#include "list_format.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "output.h"
#include "system.h"

namespace ornavel::tool {
namespace {

bool IsControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

// text as a JSON string, UTF-8 kept as it is.
std::string JsonString(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string EscapeControls(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    if (!IsControl(c)) {
      escaped += c;
    } else if (c == '\t') {
      escaped += "\\t";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      const auto byte = static_cast<unsigned char>(c);
      escaped += {'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]};
    }
  }
  return escaped;
}

void PrintList(const NodeTable& table, ListStyle style) {
  if (style == ListStyle::kJson) {
    Print("{");
    const char* separator = "\n  ";
    for (const auto& [id, data] : table) {
      Print(separator);
      Print(JsonString(CodePageToUtf8(id)));
      Print(": ");
      Print(JsonString(CodePageToUtf8(data)));
      separator = ",\n  ";
    }
    Print(table.empty() ? "}\n" : "\n}\n");
    return;
  }
  const std::string_view end = style == ListStyle::kNulEnded ? std::string_view("", 1) : "\n";
  for (const auto& [id, data] : table) {
    const bool escape =
        style == ListStyle::kEscapedLines && (std::any_of(id.begin(), id.end(), IsControl) ||
                                              std::any_of(data.begin(), data.end(), IsControl));
    if (escape) {
      Print(EscapeControls(id));
      Print("=");
      Print(EscapeControls(data));
    } else {
      Print(id);
      Print("=");
      Print(data);
    }
    Print(end);
  }
}

}  // namespace ornavel::tool

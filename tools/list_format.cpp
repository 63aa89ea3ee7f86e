#include "list_format.h"

#include <nlohmann/json.hpp>

#include "output.h"
#include "shown_text.h"
#include "system.h"

namespace ornavel::tool {
namespace {

// text as a JSON string, UTF-8 kept as it is.
std::string JsonString(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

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
    if (style == ListStyle::kEscapedLines) {
      Print(Escaped(id));
      Print("=");
      Print(Escaped(data));
    } else {
      Print(id);
      Print("=");
      Print(data);
    }
    Print(end);
  }
}

}  // namespace ornavel::tool

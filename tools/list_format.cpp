#include "list_format.h"

#include <nlohmann/json.hpp>

#include "output.h"
#include "shown_text.h"
#include "system.h"

namespace ornavel::tool {
namespace {

// text of the code page as a JSON string: its characters in UTF-8, a
// backslash doubled and a byte that is no character as \xHH, so that every
// identifier keeps a key of its own.
std::string JsonString(const std::string& text) {
  return nlohmann::json(Utf8Escaped(CodePageToUtf8(text))).dump();
}

}  // namespace

void PrintList(const NodeTable& table, ListStyle style, bool escaped) {
  if (style == ListStyle::kJson) {
    Print("{");
    const char* separator = "\n  ";
    for (const auto& [id, data] : table) {
      Print(separator);
      Print(JsonString(id));
      Print(": ");
      Print(JsonString(data));
      separator = ",\n  ";
    }
    Print(table.empty() ? "}\n" : "\n}\n");
    return;
  }
  const std::string_view end = style == ListStyle::kNulEnded ? std::string_view("", 1) : "\n";
  for (const auto& [id, data] : table) {
    if (escaped) {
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

#include "list_format.h"

#include <nlohmann/json.hpp>

#include "output.h"
#include "shown_text.h"
#include "system.h"

namespace ornavel::tool {

std::string JsonString(std::string_view text) {
  return nlohmann::json(Utf8Escaped(CodePageToUtf8(std::string(text)))).dump();
}

void ListPrinter::Add(std::string_view id, std::string_view data) {
  if (style_ == ListStyle::kJson) {
    Print(any_ ? ",\n  " : "{\n  ");
    Print(JsonString(id));
    Print(": ");
    Print(JsonString(data));
  } else {
    if (escaped_) {
      Print(Escaped(id));
      Print("=");
      Print(Escaped(data));
    } else {
      Print(id);
      Print("=");
      Print(data);
    }
    Print(style_ == ListStyle::kNulEnded ? std::string_view("", 1) : "\n");
  }
  any_ = true;
}

void ListPrinter::Finish() {
  if (style_ == ListStyle::kJson) Print(any_ ? "\n}\n" : "{}\n");
}

void PrintList(const NodeTable& table, ListStyle style, bool escaped) {
  ListPrinter printer(style, escaped);
  for (const auto& [id, data] : table) printer.Add(id, data);
  printer.Finish();
}

}  // namespace ornavel::tool

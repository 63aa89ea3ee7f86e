#include "diff_format.h"

#include <string>
#include <utility>

#include "list_format.h"
#include "output.h"
#include "shown_text.h"

namespace ornavel::tool {

void DiffPrinter::Add(std::string_view id, const std::string_view* left,
                      const std::string_view* right) {
  const bool first = count_++ == 0;
  switch (style_) {
    case DiffStyle::kBrief:
      return;
    case DiffStyle::kJson:
      Print(first ? "[\n  {\"id\": " : ",\n  {\"id\": ");
      Print(JsonString(id));
      if (left != nullptr) {
        Print(", \"-\": ");
        Print(JsonString(*left));
      }
      if (right != nullptr) {
        Print(", \"+\": ");
        Print(JsonString(*right));
      }
      Print("}");
      return;
    case DiffStyle::kLines:
      for (const auto& [sign, data] : {std::pair{"-", left}, std::pair{"+", right}}) {
        if (data == nullptr) continue;
        Print(sign);
        Print(escaped_ ? Escaped(id) : std::string(id));
        Print("=");
        Print(escaped_ ? Escaped(*data) : std::string(*data));
        Print("\n");
      }
  }
}

std::size_t DiffPrinter::Finish() {
  if (style_ == DiffStyle::kJson) Print(count_ > 0 ? "\n]\n" : "[]\n");
  return count_;
}

void DiffTables(const NodeTable& left, const NodeTable& right, DiffPrinter& printer) {
  auto l = left.begin();
  auto r = right.begin();
  while (l != left.end() || r != right.end()) {
    if (r == right.end() || (l != left.end() && l->first < r->first)) {
      const std::string_view data = l->second;
      printer.Add(l->first, &data, nullptr);
      ++l;
    } else if (l == left.end() || r->first < l->first) {
      const std::string_view data = r->second;
      printer.Add(r->first, nullptr, &data);
      ++r;
    } else {
      if (l->second != r->second) {
        const std::string_view was = l->second, is = r->second;
        printer.Add(l->first, &was, &is);
      }
      ++l;
      ++r;
    }
  }
}

}  // namespace ornavel::tool

#include "diff_format.h"

#include <iterator>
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

namespace {

// A table's entries, one by one, as DiffInKeyOrder reads them.
class TableCursor {
 public:
  explicit TableCursor(const NodeTable& table) : table_(table), at_(table.end()) {}

  bool Next() {
    at_ = started_ ? std::next(at_) : table_.begin();
    started_ = true;
    return at_ != table_.end();
  }
  const std::string& id() const { return at_->first; }
  const std::string& data() const { return at_->second; }

 private:
  const NodeTable& table_;
  NodeTable::const_iterator at_;
  bool started_ = false;
};

}  // namespace

void DiffTables(const NodeTable& left, const NodeTable& right, DiffPrinter& printer) {
  TableCursor l(left), r(right);
  DiffInKeyOrder(l, r, printer);
}

}  // namespace ornavel::tool

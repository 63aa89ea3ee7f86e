// The node file's text: one "id=data" line per entry, in key order.

#ifndef ORNAVEL_FILE_NODE_FORMAT_H_
#define ORNAVEL_FILE_NODE_FORMAT_H_

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "file/text_mode.h"

namespace ornavel {

using NodeTable = std::map<std::string, std::string>;

// Calls visit(line) for each line of text as the reader takes it: up to its
// LF (or the end of text) and, like a C string, up to its first NUL.
template <typename Visit>
void ForEachNodeLine(std::string_view text, Visit&& visit) {
  // NUL bytes are rare; only look for them per line when there is one.
  const bool has_nul = std::memchr(text.data(), '\0', text.size()) != nullptr;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
    const char* line_end = lf ? lf : end;
    if (has_nul) {
      if (const void* nul = std::memchr(p, '\0', line_end - p)) {
        line_end = static_cast<const char*>(nul);
      }
    }
    visit(std::string_view(p, line_end - p));
    p = lf ? lf + 1 : end;
  }
}

// Splits a line at its first "=" into identifier and data; nothing is
// trimmed. False for a line without "=", which the reader skips.
inline bool SplitNodeLine(std::string_view line, std::string_view* id, std::string_view* data) {
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  *id = line.substr(0, eq);
  *data = line.substr(eq + 1);
  return true;
}

// Merges text that arrives in pieces into a table, line by line in order:
// each identifier and data pair sets or replaces its entry.
//
// Lines in key order go straight into the table, each after the one before.
// From the first line out of order on, the rest is kept, then sorted by
// identifier (stably: of two lines of one identifier the later still counts)
// and entered in that order at the end, so that a shuffled file is merged
// about as fast as a sorted one, not with a search of the table per line.
class NodeTextMerger {
 public:
  // Told of each line that the merger takes, in order: its number (from 1),
  // its text (up to its first NUL), and for a line with "=" its identifier
  // and data and whether the table had no entry for that identifier before
  // it. (Lines kept to be sorted are told of at the end.)
  class LineObserver {
   public:
    virtual void OnLine(std::size_t number, std::string_view line, const std::string_view* id,
                        std::string_view data, bool fresh) = 0;

   protected:
    ~LineObserver() = default;
  };

  explicit NodeTextMerger(NodeTable& table, LineObserver* observer = nullptr)
      : table_(table), hint_(table.end()), observer_(observer) {}

  void Feed(std::string_view text);
  // The end of the text: a last line without LF counts too.
  void Finish();

 private:
  // A line kept to be sorted: the first bytes of its identifier, as a
  // number that sorts as they do (so that most comparisons look no
  // further), its text, the length of its identifier (npos for a line
  // without "="), and its place among the lines kept.
  struct Kept {
    std::uint64_t head;
    const char* text;
    std::size_t size;
    std::size_t id_size;
    std::size_t place;
    bool fresh;  // once entered: the table had no entry for it before
  };

  void TakeLine(std::string_view line);
  void TakePartialLine();
  void Keep(std::string_view line);
  void EnterKept();

  NodeTable& table_;
  NodeTable::iterator hint_;  // the entry of the line before
  std::string partial_;       // the start of a line that the next piece ends
  LineObserver* observer_;
  std::size_t lines_ = 0;     // taken so far
  bool keeping_ = false;      // since a line came out of order
  std::size_t first_kept_ = 0;  // the number of the first line kept
  // The text of the lines kept, in pieces that are never moved.
  std::vector<std::string> kept_text_;
  std::vector<Kept> kept_lines_;
};

// Merges the whole of text into table.
void MergeNodeText(std::string_view text, NodeTable& table);

// The table as the node file's lines: "id=data" and a line break for each
// entry, in key order. The line break is CR LF when crlf, and so is every
// LF inside an identifier or data; otherwise LF, for a platform whose writes
// translate it. Each line is formatted once, straight into the piece that
// goes to sink; pieces are of up to 512 KiB (or one long entry), so that no
// copy of the whole table's text is ever made.
template <typename Sink>
void FormatNodeText(const NodeTable& table, bool crlf, Sink&& sink) {
  std::size_t room = 512 * 1024;
  std::unique_ptr<char[]> piece(new char[room]);
  char* out = piece.get();
  for (const auto& [id, data] : table) {
    // At most: each byte of identifier and data an LF grown to CR LF.
    const std::size_t line = (crlf ? 2 : 1) * (id.size() + data.size()) + 3;
    if (static_cast<std::size_t>(out - piece.get()) + line > room && out > piece.get()) {
      sink(std::string_view(piece.get(), out - piece.get()));
      out = piece.get();
    }
    if (line > room) {  // one very long entry
      room = line;
      piece.reset(new char[room]);
      out = piece.get();
    }
    // Copied as it is, then looked at once for line breaks to grow, which
    // identifiers and data rarely hold.
    char* const start = out;
    std::memcpy(out, id.data(), id.size());
    out[id.size()] = '=';
    std::memcpy(out + id.size() + 1, data.data(), data.size());
    out += id.size() + 1 + data.size();
    if (crlf && std::memchr(start, '\n', out - start) != nullptr) {
      out = CopyTextToDisk(id, start);
      *out++ = '=';
      out = CopyTextToDisk(data, out);
    }
    if (crlf) *out++ = '\r';
    *out++ = '\n';
  }
  if (out > piece.get()) sink(std::string_view(piece.get(), out - piece.get()));
}

// The whole text at once, with LF line breaks.
std::string FormatNodeText(const NodeTable& table);

}  // namespace ornavel

#endif  // ORNAVEL_FILE_NODE_FORMAT_H_

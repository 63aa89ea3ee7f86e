#include "node_check.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "file/node_format.h"
#include "file/text_mode.h"
#include "shown_text.h"

namespace ornavel::tool {
namespace {


bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// UTF-16 text: a byte order mark, or a first line whose every other byte is
// NUL (ASCII characters written as two bytes each).
bool LooksLikeUtf16(std::string_view bytes) {
  if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF") return true;
  const std::string_view start = bytes.substr(0, std::min<std::size_t>(bytes.size(), 64) & ~1u);
  if (start.size() < 4) return false;
  for (const std::size_t zero : {0, 1}) {  // big-endian, little-endian
    bool every_other = true;
    for (std::size_t i = 0; i < start.size() && every_other; i += 2) {
      every_other = start[i + zero] == '\0' && start[i + 1 - zero] != '\0';
    }
    if (every_other) return true;
  }
  return false;
}

// Line ends before the first 0x1A, which is where the reader stops.
void CheckLineEnds(std::string_view bytes, std::vector<Finding>* findings) {
  std::size_t crlf = 0, lone = 0, first_lone = 0, line = 1;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] != '\n') continue;
    if (i > 0 && bytes[i - 1] == '\r') {
      ++crlf;
    } else if (lone++ == 0) {
      first_lone = line;
    }
    ++line;
  }
  if (crlf > 0 && lone > 0) {
    findings->push_back({first_lone, false,
                         "note: " + Counted(lone, "line ends", "lines end") + " in a lone LF, " +
                             std::to_string(crlf) + " in CR LF; both read the same"});
  }
  const std::size_t crs = std::count(bytes.begin(), bytes.end(), '\r');
  if (crlf + lone == 0 && crs > 0) {
    findings->push_back({1, true,
                         "lines end in CR alone (" + Counted(crs, "CR", "CRs") +
                             ", no LF): the whole file reads as one line"});
  }
}

}  // namespace

std::string Counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

bool CheckReport::Loses() const {
  return std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.loses; });
}

CheckReport CheckNodeFile(std::string bytes) {
  CheckReport report;
  std::vector<Finding>& findings = report.findings;
  const bool utf16 = LooksLikeUtf16(bytes);
  if (utf16) {
    // Its NUL bytes and line ends would only repeat what this says.
    findings.push_back({1, true,
                        "UTF-16 text: a host reads it byte by byte, each NUL ending what it "
                        "reads of a line; the file must be ASCII or UTF-8"});
  } else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    findings.push_back({1, true,
                        "a UTF-8 byte order mark: the first identifier would start with "
                        "the bytes EF BB BF"});
  }
  // What only the bytes show, before they are translated in place; it
  // follows what the lines show.
  std::vector<Finding> of_bytes;
  const std::size_t stop = std::min(bytes.find('\x1a'), bytes.size());
  if (!utf16) CheckLineEnds(std::string_view(bytes).substr(0, stop), &of_bytes);
  if (stop < bytes.size()) {
    const std::size_t eof_line = 1 + std::count(bytes.begin(), bytes.begin() + stop, '\n');
    const std::size_t ignored = bytes.size() - stop - 1;
    if (ignored > 0) {
      of_bytes.push_back({eof_line, true,
                          "byte 0x1A ends the input: the " +
                              Counted(ignored, "byte after it is", "bytes after it are") +
                              " ignored"});
    } else {
      of_bytes.push_back({eof_line, false, "note: byte 0x1A ends the file"});
    }
  }

  const std::string text = DiskToText(std::move(bytes));
  // The identifiers seen, and the line each was first on; they point into text.
  std::map<std::string_view, std::size_t> first_line;
  std::string_view previous;
  bool have_previous = false;
  std::size_t line = 0;
  ForEachNodeLine(text, [&](std::string_view content) {
    ++line;
    const char* after = content.data() + content.size();
    if (!utf16 && after < text.data() + text.size() && *after == '\0') {
      findings.push_back({line, true, "a NUL byte: the rest of the line is ignored"});
    }
    std::string_view id, data;
    if (!SplitNodeLine(content, &id, &data)) {
      if (!content.empty() && !utf16) {
        findings.push_back({line, true, "no \"=\": skipped on load"});
      }
      return;
    }
    const auto [it, fresh] = first_line.try_emplace(id, line);
    if (!fresh) {
      findings.push_back({line, true,
                          "identifier " + Quoted(id) + " again (first on line " +
                              std::to_string(it->second) + "): only the last counts"});
    } else if (have_previous && id < previous) {
      findings.push_back({line, false, "note: out of key order"});
    }
    if ((!id.empty() && IsSpace(id.back())) || (!data.empty() && IsSpace(data.front()))) {
      findings.push_back({line, false,
                          "note: the spaces beside \"=\" belong to the identifier " + Quoted(id) +
                              " and the data " + Quoted(data)});
    }
    previous = id;
    have_previous = true;
  });
  report.entries = first_line.size();

  findings.insert(findings.end(), of_bytes.begin(), of_bytes.end());
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.line < b.line; });
  return report;
}

}  // namespace ornavel::tool

#include "node_check.h"

#include <algorithm>
#include <map>
#include <string_view>

#include "file/node_format.h"
#include "platform/text_mode.h"

namespace ornavel::tool {
namespace {

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Line ends before the first 0x1A, which is where the reader stops.
void NoteMixedLineEnds(const std::string& bytes, std::size_t stop,
                       std::vector<Finding>* findings) {
  std::size_t crlf = 0, lone = 0, first_lone = 0, line = 1;
  for (std::size_t i = 0; i < stop; ++i) {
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
                         "note: " + std::to_string(lone) + " lines end in a lone LF, " +
                             std::to_string(crlf) + " in CR LF; both read the same"});
  }
}

}  // namespace

bool CheckReport::Loses() const {
  return std::any_of(findings.begin(), findings.end(),
                     [](const Finding& f) { return f.loses; });
}

CheckReport CheckNodeFile(const std::string& bytes) {
  CheckReport report;
  std::vector<Finding>& findings = report.findings;
  const std::string text = DiskToText(bytes);

  std::map<std::string, std::size_t, std::less<>> first_line;
  std::string previous;
  bool have_previous = false;
  std::size_t line = 0;
  ForEachNodeLine(text, [&](std::string_view content) {
    ++line;
    const char* after = content.data() + content.size();
    if (after < text.data() + text.size() && *after == '\0') {
      findings.push_back({line, true, "a NUL byte: the rest of the line is ignored"});
    }
    std::string_view id, data;
    if (!SplitNodeLine(content, &id, &data)) {
      if (!content.empty()) findings.push_back({line, true, "no \"=\": skipped on load"});
      return;
    }
    const auto [it, fresh] = first_line.try_emplace(std::string(id), line);
    if (!fresh) {
      findings.push_back({line, true,
                          "identifier " + Quoted(id) + " again (first on line " +
                              std::to_string(it->second) + "): only the last counts"});
    } else if (have_previous && id < previous) {
      findings.push_back({line, false, "note: out of key order"});
    }
    previous.assign(id);
    have_previous = true;
  });
  report.entries = first_line.size();

  const std::size_t stop = bytes.find('\x1a');
  NoteMixedLineEnds(bytes, stop == std::string::npos ? bytes.size() : stop, &findings);
  if (stop != std::string::npos) {
    const std::size_t eof_line = 1 + std::count(bytes.begin(), bytes.begin() + stop, '\n');
    const std::size_t ignored = bytes.size() - stop - 1;
    if (ignored > 0) {
      findings.push_back({eof_line, true,
                          "byte 0x1A ends the input: the " + std::to_string(ignored) +
                              " bytes after it are ignored"});
    } else {
      findings.push_back({eof_line, false, "note: byte 0x1A ends the file"});
    }
  }
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.line < b.line; });
  return report;
}

}  // namespace ornavel::tool

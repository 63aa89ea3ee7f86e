#include "node_check.h"

#include <algorithm>
#include <cstring>

#include "shown_text.h"
#include "system.h"

namespace ornavel::tool {
namespace {

// How many of the first bytes tell UTF-16 text.
constexpr std::size_t kStartSize = 64;

bool IsSpace(char c) { return c == ' ' || c == '\t'; }

// UTF-16 text, which a host reads byte by byte, each NUL ending what it reads
// of a line: a first line whose every other byte is NUL (ASCII characters
// written as two bytes each), after a byte order mark or not. A file that
// merely starts with the bytes of one holds them as its first identifier's.
bool LooksLikeUtf16(std::string_view bytes) {
  if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF") bytes.remove_prefix(2);
  const std::string_view start = bytes.substr(0, bytes.size() & ~std::size_t{1});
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

}  // namespace

std::string SpacesNote(std::string_view id, std::string_view data) {
  if ((id.empty() || !IsSpace(id.back())) && (data.empty() || !IsSpace(data.front()))) return "";
  return "note: the spaces beside \"=\" belong to the identifier " + Quoted(id) + " and the data " +
         Quoted(data);
}

std::string ByteOrderMarkNote() {
  return "note: the first identifier begins with the bytes EF BB BF (a UTF-8 byte order mark), "
         "which a host keeps as part of it";
}

std::string Counted(std::size_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

bool CheckReport::Fails() const {
  return std::any_of(findings.begin(), findings.end(),
                     [](const Finding& f) { return f.kind != Finding::Kind::kNote; });
}

bool CheckReport::Loses() const {
  return std::any_of(findings.begin(), findings.end(),
                     [](const Finding& f) { return f.kind == Finding::Kind::kLoss; });
}

const Finding& CheckReport::FirstFailure() const {
  return *std::find_if(findings.begin(), findings.end(),
                       [](const Finding& f) { return f.kind != Finding::Kind::kNote; });
}

// Line ends, lone CRs and NUL bytes, up to the first 0x1A, where the reader
// stops. Each is looked for with memchr, which is many times faster than a
// look at each byte: a large file's check costs little beside its load.
void NodeChecker::TakeBytes(std::string_view block) {
  if (ended_) return;
  if (start_.size() < kStartSize) {
    start_.append(block.substr(0, kStartSize - start_.size()));
    utf16_ = LooksLikeUtf16(start_);
  }
  if (const void* eof = std::memchr(block.data(), '\x1a', block.size())) {
    ended_ = true;
    eof_offset_ = offset_ + (static_cast<const char*>(eof) - block.data());
    block = block.substr(0, static_cast<const char*>(eof) - block.data());
  }
  crs_ += static_cast<std::size_t>(std::count(block.begin(), block.end(), '\r'));
  const char* p = block.data();
  const char* const end = p + block.size();
  const char* nul = utf16_ ? nullptr : static_cast<const char*>(std::memchr(p, '\0', end - p));
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
    const char* line_end = lf != nullptr ? lf : end;
    for (; nul != nullptr && nul < line_end;
         nul = static_cast<const char*>(std::memchr(nul + 1, '\0', end - nul - 1))) {
      if (nul_line_ != line_) {
        findings_.push_back(
            {line_, Finding::Kind::kLoss, "a NUL byte: the rest of the line is ignored"});
        nul_line_ = line_;
      }
    }
    if (lf == nullptr) break;
    const bool after_cr = lf > block.data() ? lf[-1] == '\r' : after_cr_;
    if (after_cr) {
      ++crlf_;
    } else if (lone_lf_++ == 0) {
      first_lone_lf_ = line_;
    }
    ++line_;
    p = lf + 1;
  }
  if (!block.empty()) {
    after_cr_ = block.back() == '\r';
    last_ = block.back();
  }
  if (ended_) {
    eof_line_ = line_;
  } else {
    offset_ += block.size();
  }
}

void NodeChecker::OnLine(std::size_t number, std::string_view line, const std::string_view* id,
                         std::string_view data, bool fresh) {
  if (id == nullptr) {
    if (!line.empty() && !utf16_) {
      findings_.push_back({number, Finding::Kind::kLoss, "no \"=\": skipped on load"});
    }
    return;
  }
  if (!fresh) {
    findings_.push_back({number, Finding::Kind::kLoss,
                         "identifier " + Quoted(*id) + " again: only the last line of it counts"});
  } else if (any_ && *id < previous_) {
    if (++out_of_order_ <= kOrderNotesShown) {
      findings_.push_back({number, Finding::Kind::kNote, "note: out of key order"});
    } else if (out_of_order_ == kOrderNotesShown + 1) {
      first_unshown_ = number;
    }
  }
  if (const std::string note = SpacesNote(*id, data); !note.empty()) {
    findings_.push_back({number, Finding::Kind::kNote, note});
  }
  any_ = true;
  previous_.assign(*id);
}

CheckReport NodeChecker::Finish(std::size_t entries, std::size_t total) {
  CheckReport report;
  report.entries = entries;
  report.bytes = total;
  std::vector<Finding>& findings = report.findings;
  findings = std::move(findings_);
  if (utf16_) {
    // Its NUL bytes and line ends would only repeat what this says.
    findings.push_back({1, Finding::Kind::kLoss,
                        std::string("UTF-16 text: a host reads it byte by byte, each NUL ending "
                                    "what it reads of a line; the file must be ") +
                            NodeTextEncoding()});
  } else {
    if (start_.compare(0, 3, "\xEF\xBB\xBF") == 0) {
      findings.push_back({1, Finding::Kind::kNote, ByteOrderMarkNote()});
    }
    if (crlf_ > 0 && lone_lf_ > 0) {
      findings.push_back({first_lone_lf_, Finding::Kind::kNote,
                          "note: " + Counted(lone_lf_, "line ends", "lines end") +
                              " in a lone LF, " + std::to_string(crlf_) +
                              " in CR LF; both read the same"});
    }
    if (crlf_ + lone_lf_ == 0 && crs_ > 0) {
      findings.push_back({1, Finding::Kind::kLoss,
                          "lines end in CR alone (" + Counted(crs_, "CR", "CRs") +
                              ", no LF): the whole file reads as one line"});
    } else if (!ended_ && last_ != '\n') {
      // A host reads such a line whole, but no writer of the file ends one
      // so: a copy cut short, a killed export, a partial download do. (A
      // byte 0x1A that ends the input has a finding of its own.)
      findings.push_back({line_, Finding::Kind::kCut,
                          "no line end: the last line may have been cut short (Store ends "
                          "every line with CR LF)"});
    }
  }
  if (out_of_order_ > kOrderNotesShown) {
    findings.push_back({first_unshown_, Finding::Kind::kNote,
                        "note: " + Counted(out_of_order_ - kOrderNotesShown, "more line",
                                           "more lines") +
                            " out of key order"});
  }
  if (ended_) {
    const std::size_t ignored = total > eof_offset_ ? total - eof_offset_ - 1 : 0;
    if (ignored > 0) {
      findings.push_back({eof_line_, Finding::Kind::kLoss,
                          "byte 0x1A ends the input: the " +
                              Counted(ignored, "byte after it is", "bytes after it are") +
                              " ignored"});
    } else {
      findings.push_back({eof_line_, Finding::Kind::kNote, "note: byte 0x1A ends the file"});
    }
  }
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.line < b.line; });
  return report;
}

}  // namespace ornavel::tool

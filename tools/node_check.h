// What a host would lose or misread when it loads a node file, found while
// the file is read once: its bytes as they come, and each line as the
// library's reader takes it.

#ifndef ORNAVEL_TOOLS_NODE_CHECK_H_
#define ORNAVEL_TOOLS_NODE_CHECK_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "file/node_format.h"

namespace ornavel::tool {

struct Finding {
  enum class Kind {
    kNote,  // nothing is lost
    kLoss,  // a host loses or misreads data loading it
    kCut,   // a last line without a line end: the file may have been cut short
  };
  std::size_t line;  // from 1
  Kind kind;
  std::string message;
};

struct CheckReport {
  std::vector<Finding> findings;  // in line order
  std::size_t entries = 0;        // what a host's table holds after loading
  std::size_t bytes = 0;          // of the file, read

  // Whether a finding is more than a note: the check fails, a change refuses.
  bool Fails() const;
  bool Loses() const;  // a finding of kind kLoss
  // The first finding that is more than a note; Fails() must be true.
  const Finding& FirstFailure() const;
};

// Looks at a node file as it is read into an empty table: pass each block of
// its bytes to TakeBytes before the reader decodes it, and make it the
// reader's line observer.
class NodeChecker : public NodeTextMerger::LineObserver {
 public:
  // Out-of-order notes shown one by one; the rest are counted in one note.
  static constexpr std::size_t kOrderNotesShown = 3;

  void TakeBytes(std::string_view block);
  void OnLine(std::size_t number, std::string_view line, const std::string_view* id,
              std::string_view data, bool fresh) override;
  // total: the file's size in bytes where known, else 0 (what follows a
  // 0x1A byte is counted from it, since the reader stops there).
  CheckReport Finish(std::size_t entries, std::size_t total = 0);

 private:
  std::vector<Finding> findings_;
  // Of the bytes, up to the first 0x1A.
  std::string start_;  // the first few, which tell UTF-16 or a byte order mark
  bool utf16_ = false;
  std::size_t offset_ = 0;  // bytes taken
  std::size_t line_ = 1;    // the line of the next byte
  bool after_cr_ = false;
  char last_ = '\n';        // the last byte taken: a line end, where none was taken
  bool ended_ = false;      // by a 0x1A byte
  std::size_t eof_offset_ = 0, eof_line_ = 0;
  std::size_t crlf_ = 0, lone_lf_ = 0, first_lone_lf_ = 0, crs_ = 0;
  std::size_t nul_line_ = 0;  // the last line a NUL was found on
  // Of the lines.
  bool any_ = false;       // a line with "=" came
  std::string previous_;  // the identifier of the line before
  std::size_t out_of_order_ = 0, first_unshown_ = 0;
};

// The note on a line whose identifier ends, or whose data begins, with a
// space or a tab, which a host keeps; "" for any other line.
std::string SpacesNote(std::string_view id, std::string_view data);

// The note on a first identifier that begins with the bytes of a UTF-8 byte
// order mark.
std::string ByteOrderMarkNote();

// "1 line", "2 lines": count and the word, singular or plural.
std::string Counted(std::size_t count, const char* one, const char* many);

}  // namespace ornavel::tool

#endif  // ORNAVEL_TOOLS_NODE_CHECK_H_

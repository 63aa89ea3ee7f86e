// A node file in the form that Store writes, read line by line in fixed
// memory.
//
// A file is in that form where every line ends in CR LF and is ID=DATA with
// no NUL, no byte 0x1A and no other CR, and each identifier is greater,
// byte by byte, than the one before (so none comes twice). A load makes of
// such a file exactly its lines, an entry each, in that order, and Store
// writes them back as the same bytes: a command can read it, and change it,
// line by line, with no table, and get what the table would give.

#ifndef ORNAVEL_TOOLS_SAVE_FORM_H_
#define ORNAVEL_TOOLS_SAVE_FORM_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace ornavel::tool {

// One line of such a file; the views last as long as the call they are
// given to.
struct SaveFormLine {
  std::size_t number;     // from 1
  std::string_view id;
  std::string_view data;
  std::string_view bytes;  // the whole line, CR LF and all
};

// Takes a line; false to read no further.
using SaveFormVisitor = std::function<bool(const SaveFormLine&)>;

class SaveFormReader {
 public:
  explicit SaveFormReader(SaveFormVisitor visit) : visit_(std::move(visit)) {}

  // Takes the next block of the file, passing each line it completes to the
  // visitor, in order. False, and it is to be given nothing more, at the
  // first byte that is not in the form (then in_form() is false) or where
  // the visitor asked to stop.
  bool Take(std::string_view block);
  // The end of the file: where a last line has no line break, the file is
  // not in the form. Returns in_form().
  bool Finish();

  bool in_form() const { return in_form_; }
  std::size_t lines() const { return lines_; }

 private:
  bool TakeLine(std::string_view bytes);

  SaveFormVisitor visit_;
  bool in_form_ = true;
  bool stopped_ = false;
  std::size_t lines_ = 0;
  std::string carry_;     // the start of a line that a later block ends
  std::string previous_;  // the identifier of the line before
  bool any_ = false;      // a line came
};

}  // namespace ornavel::tool

#endif  // ORNAVEL_TOOLS_SAVE_FORM_H_

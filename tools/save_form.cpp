/*
 * Cuts the blocks of a file into lines and checks each before the visitor sees it. Take keeps an
 * unfinished tail in carry_ for the next block, TakeLine judges one line, and Finish, called after
 * the last block, rejects a tail left over.
 */
#include "save_form.h"

#include <cstring>

namespace ornavel::tool {

// The rare bytes are looked for in the whole block at once, and each line
// costs three memchr: its line feed, its first CR (which must be the one
// before the line feed) and its "=".
bool SaveFormReader::Take(std::string_view block) {
  if (!in_form_ || stopped_) return false;
  if (std::memchr(block.data(), '\0', block.size()) != nullptr ||
      std::memchr(block.data(), '\x1a', block.size()) != nullptr) {
    in_form_ = false;
    return false;
  }
  const char* p = block.data();
  const char* const end = p + block.size();
  if (!carry_.empty()) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
    // A line may span several blocks, so carry_ grows until a line feed comes.
    if (lf == nullptr) {
      carry_.append(p, end - p);
      return true;
    }
    carry_.append(p, lf + 1 - p);
    p = lf + 1;
    const bool taken = TakeLine(carry_);
    carry_.clear();
    if (!taken) return false;
  }
  while (p < end) {
    const char* lf = static_cast<const char*>(std::memchr(p, '\n', end - p));
    if (lf == nullptr) {
      carry_.assign(p, end - p);
      break;
    }
    if (!TakeLine(std::string_view(p, lf + 1 - p))) return false;
    p = lf + 1;
  }
  return true;
}

bool SaveFormReader::Finish() {
  // An empty file passes, with no lines.
  if (in_form_ && !stopped_ && !carry_.empty()) in_form_ = false;
  return in_form_;
}

bool SaveFormReader::TakeLine(std::string_view bytes) {
  const std::size_t size = bytes.size();
  const void* cr = std::memchr(bytes.data(), '\r', size);
  const void* eq = std::memchr(bytes.data(), '=', size);
  if (size < 2 || cr != bytes.data() + size - 2 || eq == nullptr || eq > cr) {
    in_form_ = false;
    return false;
  }
  const std::size_t id_size = static_cast<const char*>(eq) - bytes.data();
  const std::string_view id = bytes.substr(0, id_size);
  // Without any_, an empty identifier on the first line would fail, being no greater than the
  // empty previous_.
  if (any_ && !(previous_ < id)) {
    in_form_ = false;
    return false;
  }
  any_ = true;
  previous_.assign(id);
  ++lines_;
  // The 3 is "=", CR and LF: "a=bc" with its CR LF has size 6 and id_size 1, leaving 2 bytes of
  // data.
  if (!visit_({lines_, id, bytes.substr(id_size + 1, size - id_size - 3), bytes})) {
    stopped_ = true;
    return false;
  }
  return true;
}

}  // namespace ornavel::tool

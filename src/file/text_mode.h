// Text-mode translation of the node file, for platforms whose C runtime does
// not translate by itself.

#ifndef ORNAVEL_FILE_TEXT_MODE_H_
#define ORNAVEL_FILE_TEXT_MODE_H_

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace ornavel {

// What reaches the disk when text is written: every LF becomes CR LF.
std::string TextToDisk(std::string_view text);

// TextToDisk into out, which has room for twice the text; returns the end of
// what it wrote.
char* CopyTextToDisk(std::string_view text, char* out);

// What a reader sees of bytes on disk: CR directly followed by LF becomes LF,
// any other CR stays, and a byte 0x1A ends the input.
std::string DiskToText(std::string bytes);

// Turns each CR LF of data into LF, in place; returns the new size.
std::size_t CrLfToLf(char* data, std::size_t size);

// DiskToText for bytes that arrive in blocks: a CR at the end of a block is
// held back until the next block shows whether an LF follows it.
class DiskTextDecoder {
 public:
  // Translates the block in place and passes the text it completes to sink.
  // False once a byte 0x1A has ended the input.
  template <typename Sink>
  bool Decode(char* block, std::size_t size, Sink&& sink) {
    bool ended = false;
    if (const void* eof = std::memchr(block, 0x1A, size)) {
      size = static_cast<const char*>(eof) - block;
      ended = true;
    }
    if (held_cr_) {
      held_cr_ = false;
      const bool crlf = size > 0 && block[0] == '\n';
      sink(std::string_view(crlf ? "\n" : "\r", 1));
      if (crlf) {
        ++block;
        --size;
      }
    }
    if (!ended && size > 0 && block[size - 1] == '\r') {
      held_cr_ = true;
      --size;
    }
    if (size > 0) sink(std::string_view(block, CrLfToLf(block, size)));
    return !ended;
  }

  // The end of the input: a CR still held back is an ordinary byte.
  template <typename Sink>
  void Finish(Sink&& sink) {
    if (held_cr_) sink(std::string_view("\r", 1));
    held_cr_ = false;
  }

 private:
  bool held_cr_ = false;
};

}  // namespace ornavel

#endif  // ORNAVEL_FILE_TEXT_MODE_H_

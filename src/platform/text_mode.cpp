/*
 * Converts whole buffers between LF text and its CR LF form on disk; DiskToText first cuts the
 * bytes at 0x1A, then has CrLfToLf compact the rest in place.
 */
#include "platform/text_mode.h"

#include <algorithm>
#include <cstring>

namespace ornavel {

std::string TextToDisk(std::string_view text) {
  std::string disk;
  disk.reserve(text.size() + std::count(text.begin(), text.end(), '\n'));
  std::size_t start = 0;
  while (start < text.size()) {
    const void* lf = std::memchr(text.data() + start, '\n', text.size() - start);
    const std::size_t end =
        lf ? static_cast<const char*>(lf) - text.data() : text.size();
    disk.append(text, start, end - start);
    if (lf) disk.append("\r\n", 2);
    // Without another LF, end is text.size(), so start passes it and the loop stops.
    start = end + 1;
  }
  return disk;
}

// Returns the new size. out never passes in, so no unread byte is overwritten: "a\r\r\nb" shrinks
// from 5 bytes to 4, "a\r\nb".
std::size_t CrLfToLf(char* data, std::size_t size) {
  char* const end = data + size;
  char* in = data;
  char* out = data;
  while (in < end) {
    char* cr = static_cast<char*>(std::memchr(in, '\r', end - in));
    if (!cr) cr = end;
    if (out != in) std::memmove(out, in, cr - in);
    out += cr - in;
    in = cr;
    if (in == end) break;
    const bool crlf = in + 1 < end && in[1] == '\n';
    *out++ = crlf ? '\n' : '\r';
    in += crlf ? 2 : 1;
  }
  return out - data;
}

std::string DiskToText(std::string bytes) {
  if (const void* eof = std::memchr(bytes.data(), 0x1A, bytes.size())) {
    bytes.resize(static_cast<const char*>(eof) - bytes.data());
  }
  bytes.resize(CrLfToLf(bytes.data(), bytes.size()));
  return bytes;
}

}  // namespace ornavel

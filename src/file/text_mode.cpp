/*
 * Converts between LF text and CR LF disk bytes by jumping from break to break with memchr and
 * moving the runs between them whole; the string functions then trim to the length written.
 */
#include "file/text_mode.h"

#include <cstring>

namespace ornavel {

char* CopyTextToDisk(std::string_view text, char* out) {
  const char* in = text.data();
  const char* const end = in + text.size();
  while (in < end) {
    const char* lf = static_cast<const char*>(std::memchr(in, '\n', end - in));
    const char* stop = lf ? lf : end;
    std::memcpy(out, in, stop - in);
    out += stop - in;
    if (!lf) break;
    *out++ = '\r';
    *out++ = '\n';
    in = lf + 1;
  }
  return out;
}

std::string TextToDisk(std::string_view text) {
  // Worst case is all LFs, each becoming two bytes; "a\n" gets 4 bytes and is cut to 3.
  std::string disk(2 * text.size(), '\0');
  disk.resize(CopyTextToDisk(text, disk.data()) - disk.data());
  return disk;
}

std::size_t CrLfToLf(char* data, std::size_t size) {
  char* const end = data + size;
  char* in = data;
  char* out = data;
  while (in < end) {
    char* cr = static_cast<char*>(std::memchr(in, '\r', end - in));
    if (!cr) cr = end;
    // Source and target may overlap, as out trails in by one byte per pair already shortened.
    if (out != in) std::memmove(out, in, cr - in);
    out += cr - in;
    in = cr;
    if (in == end) break;
    // A CR in the last byte has no successor to read and stays; "\r\r\n" becomes "\r\n".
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

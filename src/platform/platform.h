// The only interface that differs per platform. Each platform has one file
// behind it; the rest of the library sees nothing else of the system.

#ifndef ORNAVEL_PLATFORM_PLATFORM_H_
#define ORNAVEL_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace ornavel::platform {

// The separator between a directory and a name in a path.
extern const char kPathSeparator;

// Whether anything exists at path.
bool Exists(const std::string& path);

// Receives a file's text piece by piece, in order.
using TextSink = std::function<void(std::string_view)>;

// Passes the file's content to sink as text mode reads it: CR LF arrives as
// LF and a byte 0x1A ends it. It comes in pieces, so that a large file is
// never held whole. False if the file cannot be opened.
bool ReadText(const std::string& path, const TextSink& sink);

// Makes a file's text by passing it, piece by piece, to the sink it gets.
// The text holds no NUL.
using TextSource = std::function<void(const TextSink&)>;

// Whether WriteText turns each LF into CR LF on its way to the disk, as a C
// runtime's text mode does. Where it does not, the text it gets holds the
// CR LF itself.
extern const bool kWritesCrLf;

// Replaces the file's content with the text of source, as the platform
// writes text (see kWritesCrLf). A reader sees the old content or the new,
// never a mix; on failure the file keeps its old content. A file this
// process may not both read and write is left alone, and so is one whose
// state cannot be learned. False if the new content may not be whole on
// disk.
bool WriteText(const std::string& path, const TextSource& source);

// Room for a GUID identifier and its NUL.
inline constexpr std::size_t kGuidTextSize = 37;

// Writes a fresh GUID as 36 upper-case hexadecimal digits and hyphens,
// 8-4-4-4-12, and its NUL. False, with out untouched, if the system gave none.
bool NewGuidText(char* out);

// Equal when same length and same bytes once A to Z are folded to a to z.
bool EqualsCaseless(const char* a, const char* b);

// Copies at most size - 1 bytes of src and a NUL into dest.
void CopyTruncated(char* dest, std::size_t size, const char* src);

}  // namespace ornavel::platform

#endif  // ORNAVEL_PLATFORM_PLATFORM_H_

// The only interface that differs per platform. Each platform has one file
// behind it, which takes the same steps under the same names; the rest of
// the library sees nothing else of the system. Files are bytes here: what
// the bytes of the node file mean is the business of src/file/.

#ifndef ORNAVEL_PLATFORM_PLATFORM_H_
#define ORNAVEL_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace ornavel::platform {

// The separator between a directory and a name in a path.
extern const char kPathSeparator;

// How a file operation ended: in success, or at a step that failed, with the
// system's error for it (errno on POSIX, GetLastError's code on Windows).
struct Status {
  const char* step = nullptr;  // "rename", "write"...; null for success
  int error = 0;

  bool ok() const { return step == nullptr; }
};

// The system's own words for an error code of a Status.
std::string ErrorText(int error);

// Whether an error code of a Status says that nothing is at the path.
bool IsNotFound(int error);

// Whether anything exists at path, or may: false only where the system
// says that nothing is there.
bool Exists(const std::string& path);

// Takes a file's bytes block by block, in order, and may change a block in
// place. Returns false to stop the reading.
using BlockSink = std::function<bool(char* block, std::size_t size)>;

// Passes the whole content of the file at path to sink, in blocks, so that a
// large file is never held whole. Fails if the file cannot be opened, is a
// directory, or cannot be read to its end; the blocks passed before a failed
// read have been passed.
Status ReadFileBytes(const std::string& path, const BlockSink& sink);

// Takes bytes to write, piece by piece.
using ByteSink = std::function<void(std::string_view)>;
// Makes the bytes of a file by passing them, in order, to the sink it gets.
// It may be called more than once, and gives the same bytes each time.
using ByteSource = std::function<void(const ByteSink&)>;

// Makes the bytes of source the content of the file at path, which is
// created if it is not there. A reader sees the old content or the new,
// never a mix, wherever the system allows a new file beside the old one;
// where it does not, the old file is written in place, which a failure
// midway can leave cut. A file this process may not both read and write is
// left alone, and so is one whose state cannot be learned. Ok only once the
// new content is whole on disk; otherwise the failing step and its error,
// and the file keeps its old content.
Status WriteFileBytes(const std::string& path, const ByteSource& source);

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

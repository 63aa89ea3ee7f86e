// POSIX platform: no text-mode translation in the C runtime, so the library
// translates; GUIDs are random version-4 UUIDs from the kernel.

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/text_mode.h"

namespace ornavel::platform {
namespace {

constexpr char kPathSeparator = '/';

bool SystemGuidSource(unsigned char* bytes) {
  // Fresh bytes on every call: a forked host must not repeat an identifier.
  std::size_t got = 0;
  while (got < 16) {
    const ssize_t n = getrandom(bytes + got, 16 - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

GuidSource guid_source = SystemGuidSource;

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so that a failure to close can be reported.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string path;
  path.reserve(directory.size() + 1 + name.size());
  path.append(directory).append(1, kPathSeparator).append(name);
  return path;
}

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool ReadText(const std::string& path, std::string* text) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  // Read in large blocks; the size is only a hint, the file may change.
  std::string bytes;
  std::size_t size = 0;
  bytes.resize(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) + 1 : 4096);
  for (;;) {
    if (size == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t n = ::read(fd.get(), &bytes[size], bytes.size() - size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;  // what was read stands, as when a C stream fails
    if (n == 0) break;
    size += static_cast<std::size_t>(n);
  }
  bytes.resize(size);
  *text = DiskToText(std::move(bytes));
  return true;
}

bool WriteText(const std::string& path, const std::string& text) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return false;
  const std::string disk = TextToDisk(text);
  const bool written = WriteAll(fd.get(), disk.data(), disk.size());
  return fd.Close() && written;
}

bool NewGuidText(char* out) {
  unsigned char b[16];
  if (!guid_source(b)) return false;
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // variant 10xx
  static constexpr char kHex[] = "0123456789ABCDEF";
  char* p = out;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) *p++ = '-';
    *p++ = kHex[b[i] >> 4];
    *p++ = kHex[b[i] & 0x0F];
  }
  *p = '\0';
  return true;
}

bool EqualsCaseless(const char* a, const char* b) {
  auto fold = [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
  };
  for (;; ++a, ++b) {
    const unsigned char ca = fold(static_cast<unsigned char>(*a));
    if (ca != fold(static_cast<unsigned char>(*b))) return false;
    if (ca == '\0') return true;
  }
}

void CopyTruncated(char* dest, std::size_t size, const char* src) {
  const std::size_t n = ::strnlen(src, size - 1);
  std::memcpy(dest, src, n);
  dest[n] = '\0';
}

void SetGuidSourceForTesting(GuidSource source) {
  guid_source = source ? source : SystemGuidSource;
}

}  // namespace ornavel::platform

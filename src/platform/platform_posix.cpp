// POSIX platform: no text-mode translation in the C runtime, so the library
// translates; GUIDs are random version-4 UUIDs from the kernel.

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/platform.h"
#include "platform/platform_testing.h"
#include "platform/text_mode.h"

namespace ornavel::platform {
namespace {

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

// The directory part of path with its final "/", or "" for none.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file that path names once symbolic links are followed; it need not
// exist. A loop of links is left to fail when the file is opened.
std::string FollowLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
    std::string target(st.st_size > 0 ? static_cast<std::size_t>(st.st_size) : 256, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) > target.size()) break;
    target.resize(static_cast<std::size_t>(n));
    path = target[0] == '/' ? target : DirectoryOf(path) + target;
  }
  return path;
}

// Creates a new file ".NAME.XXXXXX" beside path, exclusively and never
// through a link, with the mode that fopen "w" gives a new file.
int CreateFileBeside(const std::string& path, std::string* created) {
  const std::size_t slash = path.rfind('/');
  const std::string prefix = DirectoryOf(path) + "." +
                             path.substr(slash == std::string::npos ? 0 : slash + 1) + ".";
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned suffix = 0;
    if (getrandom(&suffix, sizeof suffix, GRND_NONBLOCK) != sizeof suffix) {
      suffix = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter;
    }
    char name[16];
    std::snprintf(name, sizeof name, "%06x", suffix & 0xFFFFFF);
    *created = prefix + name;
    const int fd = ::open(created->c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

void SyncDirectory(const std::string& directory) {
  Fd dir(::open(directory.empty() ? "." : directory.c_str(),
                O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
}

// Writes a text source to a file as text mode would, through one buffer of
// bytes for the disk.
bool WriteSource(int fd, const TextSource& source) {
  // Room for twice a piece: text mode may double it. Left unfilled, so that
  // a small table touches little of it.
  std::size_t room = 512 * 1024;
  std::unique_ptr<char[]> disk(new char[room]);
  std::size_t used = 0;
  bool ok = true;
  source([&](std::string_view text) {
    if (used + 2 * text.size() > room) {
      ok = ok && WriteAll(fd, disk.get(), used);
      used = 0;
      if (2 * text.size() > room) {
        room = 2 * text.size();
        disk.reset(new char[room]);
      }
    }
    used = CopyTextToDisk(text, disk.get() + used) - disk.get();
  });
  return ok && WriteAll(fd, disk.get(), used);
}

// What fopen "w" and writing do: truncate the file, then write.
bool WriteInPlace(const std::string& path, const TextSource& source) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return false;
  const bool written = WriteSource(fd.get(), source);
  return fd.Close() && written;
}

// Replaces the file at path so that, whatever happens, it holds either its
// old content or the whole new text: the new content goes to a new file
// beside it, which is synced and renamed over it. A symbolic link stays and
// its target is replaced; the old file's mode and owner carry over.
bool ReplaceFile(const std::string& path, const TextSource& source) {
  const std::string target = FollowLinks(path);
  struct stat old;
  const bool exists = ::stat(target.c_str(), &old) == 0;
  // Devices, pipes and directories are no files to replace.
  if (exists && !S_ISREG(old.st_mode)) return WriteInPlace(target, source);
  if (exists) {
    // Replace only a file that this process could write in place.
    Fd probe(::open(target.c_str(), O_WRONLY | O_CLOEXEC));
    if (probe.get() < 0) return false;
  }

  std::string created;
  Fd fd(CreateFileBeside(target, &created));
  if (fd.get() < 0) {
    // The directory takes no new file, but the file itself may be writable.
    const bool denied = errno == EACCES || errno == EPERM;
    return exists && denied && WriteInPlace(target, source);
  }
  bool ok = true;
  if (exists) {
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid()) {
      (void)!::fchown(fd.get(), old.st_uid, old.st_gid);  // only where allowed
    }
    ok = ::fchmod(fd.get(), old.st_mode & 07777) == 0;
  }
  ok = ok && WriteSource(fd.get(), source) && ::fsync(fd.get()) == 0;
  ok = fd.Close() && ok;
  ok = ok && ::rename(created.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(created.c_str());
    return false;
  }
  SyncDirectory(DirectoryOf(target));
  return true;
}

}  // namespace

const char kPathSeparator = '/';

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool ReadText(const std::string& path, const TextSink& sink) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  constexpr std::size_t kBlock = 1 << 20;
  const std::size_t size =
      st.st_size > 0 ? std::min<std::size_t>(kBlock, static_cast<std::size_t>(st.st_size) + 1)
                     : 4096;
  std::unique_ptr<char[]> block(new char[size]);
  DiskTextDecoder decoder;
  for (;;) {
    const ssize_t n = ::read(fd.get(), block.get(), size);
    if (n < 0 && errno == EINTR) continue;
    // A read error ends the input; what was read stands, as with a C stream.
    if (n <= 0 || !decoder.Decode(block.get(), static_cast<std::size_t>(n), sink)) break;
  }
  decoder.Finish(sink);
  return true;
}

bool WriteText(const std::string& path, const TextSource& source) {
  return ReplaceFile(path, source);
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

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

// Makes a system call again for as long as a signal interrupts it.
template <typename Call>
auto Retry(Call call) {
  for (;;) {
    const auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now, so that a failure to close can be reported. An interrupted
  // close is not made again: Linux has released the descriptor already.
  bool Close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0 || errno == EINTR;
  }

 private:
  int fd_;
};

bool WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = Retry([&] { return ::write(fd, data, size); });
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool Sync(int fd) {
  return Retry([fd] { return ::fsync(fd); }) == 0;
}

// The directory part of path with its final "/", or "" for none.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// What is known of the file that a path names.
enum class FileState { kFound, kAbsent, kUnknown };

// Follows symbolic links from *path to the file it names, and learns that
// file's state into *st if it is there. Unknown if a link or a state could
// not be read for any reason but that nothing is there, or if a loop of
// links has no end.
FileState FollowLinks(std::string* path, struct stat* st) {
  for (int hops = 0; hops < 40; ++hops) {
    if (::lstat(path->c_str(), st) != 0) {
      return errno == ENOENT ? FileState::kAbsent : FileState::kUnknown;
    }
    if (!S_ISLNK(st->st_mode)) return FileState::kFound;
    // Room for one byte more than the link holds: a link that fills it has
    // grown since lstat and is read again with more room.
    std::string target(static_cast<std::size_t>(st->st_size > 0 ? st->st_size : 255) + 1, '\0');
    ssize_t n;
    while ((n = ::readlink(path->c_str(), target.data(), target.size())) >= 0 &&
           static_cast<std::size_t>(n) == target.size()) {
      target.resize(2 * target.size());
    }
    if (n <= 0) return FileState::kUnknown;
    target.resize(static_cast<std::size_t>(n));
    *path = target[0] == '/' ? target : DirectoryOf(*path) + target;
  }
  return FileState::kUnknown;
}

// Opens a directory for the calls that work relative to it. One that this
// process may search but not read is opened only for that, and cannot be
// synced.
int OpenDirectory(const std::string& directory) {
  const char* name = directory.empty() ? "." : directory.c_str();
  const int fd = Retry([&] { return ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd >= 0 || errno != EACCES) return fd;
  return Retry([&] { return ::open(name, O_PATH | O_DIRECTORY | O_CLOEXEC); });
}

// Creates a new file ".NAME.XXXXXX" beside name in dir, exclusively and
// never through a link, with the mode that fopen "w" gives a new file.
int CreateFileBeside(int dir, const std::string& name, std::string* created) {
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned suffix = 0;
    if (getrandom(&suffix, sizeof suffix, GRND_NONBLOCK) != sizeof suffix) {
      suffix = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter;
    }
    char tail[16];
    std::snprintf(tail, sizeof tail, ".%06x", suffix & 0xFFFFFF);
    *created = "." + name + tail;
    const int fd = Retry([&] {
      return ::openat(dir, created->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666);
    });
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Whether a failure to set a mode or an owner says only that the file
// system or this process's rights do not allow it.
bool NotAllowed(int error) { return error == EPERM || error == ENOTSUP || error == EOPNOTSUPP; }

// Gives the new file the old one's owner and mode, as far as it can be done.
bool CarryOver(int fd, const struct stat& old) {
  if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid()) &&
      ::fchown(fd, old.st_uid, old.st_gid) != 0 && !NotAllowed(errno)) {
    return false;
  }
  return ::fchmod(fd, old.st_mode & 07777) == 0 || NotAllowed(errno);
}

// Writes the text of source to a file as it comes: it holds its CR LF.
bool WriteSource(int fd, const TextSource& source) {
  bool ok = true;
  source([&](std::string_view text) { ok = ok && WriteAll(fd, text.data(), text.size()); });
  return ok;
}

// The number of bytes that the text of source takes on disk.
off_t DiskSizeOf(const TextSource& source) {
  off_t size = 0;
  source([&size](std::string_view text) { size += static_cast<off_t>(text.size()); });
  return size;
}

// Writes the text over the old content of a file that cannot be replaced.
// The room for it is reserved first, so that a full disk or quota is found
// before a byte of the old content is touched.
bool WriteOver(int fd, const TextSource& source) {
  const off_t size = DiskSizeOf(source);
  if (size > 0) {
    int error;
    while ((error = ::posix_fallocate(fd, 0, size)) == EINTR) {
    }
    if (error != 0) return false;
  }
  return WriteSource(fd, source) && Retry([&] { return ::ftruncate(fd, size); }) == 0 && Sync(fd);
}

// What fopen "w" and writing do, for what is no regular file: a device
// takes the text as it comes.
bool WriteToDevice(int dir, const std::string& name, const TextSource& source) {
  Fd fd(Retry([&] { return ::openat(dir, name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC); }));
  if (fd.get() < 0) return false;
  const bool written = WriteSource(fd.get(), source);
  return fd.Close() && written;
}

// Replaces the file at path so that, whatever happens, it holds either its
// old content or the whole new text: the new content goes to a new file
// beside it, which is synced and renamed over it. A symbolic link stays and
// its target is replaced; the old file's mode and owner carry over. All of
// it happens relative to the directory, so that the new file's longer name
// never meets the limit on the length of a path.
//
// What cannot be learned is not replaced: a link that cannot be read, a
// file whose state cannot be found, and a file that this process cannot
// both read and write, whose entries may never have reached the table.
bool ReplaceFile(const std::string& path, const TextSource& source) {
  std::string target = path;
  struct stat old;
  const FileState state = FollowLinks(&target, &old);
  if (state == FileState::kUnknown) return false;
  const bool exists = state == FileState::kFound;
  const std::string directory = DirectoryOf(target);
  const std::string name = target.substr(directory.size());
  Fd dir(OpenDirectory(directory));
  if (dir.get() < 0) return false;

  // Devices, pipes and directories are no files to replace.
  if (exists && !S_ISREG(old.st_mode)) return WriteToDevice(dir.get(), name, source);
  const auto open_current = [&] {
    return ::openat(dir.get(), name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  };
  Fd current(exists ? Retry(open_current) : -1);
  if (exists && current.get() < 0) return false;

  std::string created;
  Fd fd(CreateFileBeside(dir.get(), name, &created));
  if (fd.get() < 0) {
    // The directory takes no new file, but the file itself is writable.
    const bool denied = errno == EACCES || errno == EPERM;
    return exists && denied && WriteOver(current.get(), source);
  }
  bool ok = !exists || CarryOver(fd.get(), old);
  ok = ok && WriteSource(fd.get(), source) && Sync(fd.get());
  ok = fd.Close() && ok;
  ok = ok && ::renameat(dir.get(), created.c_str(), dir.get(), name.c_str()) == 0;
  if (!ok) {
    ::unlinkat(dir.get(), created.c_str(), 0);
    return false;
  }
  // The rename reaches the disk with the directory. A directory opened only
  // for searching cannot be synced; its file system syncs it in time.
  return Sync(dir.get()) || errno == EBADF;
}

}  // namespace

const char kPathSeparator = '/';
const bool kWritesCrLf = false;

bool Exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

bool ReadText(const std::string& path, const TextSink& sink) {
  Fd fd(Retry([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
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
    const ssize_t n = Retry([&] { return ::read(fd.get(), block.get(), size); });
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

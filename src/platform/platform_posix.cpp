// POSIX platform: files through descriptors, relative to their directory;
// GUIDs are random version-4 UUIDs from the kernel.

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "platform/platform.h"
#include "platform/platform_testing.h"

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

// The status of a step whose system call just failed.
Status Failed(const char* step) { return Status{step, errno}; }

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
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void Reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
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

// What a write learns of the file it is to replace.
struct OldFile {
  bool exists = false;
  std::string directory;  // where symbolic links lead, with its "/", or ""
  std::string name;       // the file's name in that directory
  struct stat state = {};
  Fd dir;   // the directory, for the calls that work relative to it
  Fd file;  // the old file, open for reading and writing
};

// The new file beside the old one. Removed when it goes, unless it has
// taken the old file's place: no failure, and no exception, leaves it.
struct NewFile {
  int dir = -1;
  std::string name;
  Fd fd;
  bool placed = false;

  ~NewFile() {
    if (!name.empty() && !placed) ::unlinkat(dir, name.c_str(), 0);
  }
};

// --- The steps of a write, in the order WriteFileBytes takes them ---

// Follows symbolic links from *path to the file it names, each relative to
// the directory of the link that holds it, and learns that file's state.
// Fails if a link or a state cannot be read for any reason but that nothing
// is there, or if a chain of links has no end.
Status FollowLinks(std::string* path, struct stat* state, bool* exists) {
  for (int hops = 0; hops < 40; ++hops) {
    if (::lstat(path->c_str(), state) != 0) {
      if (errno != ENOENT) return Failed("learn the file's state");
      *exists = false;
      return {};
    }
    if (!S_ISLNK(state->st_mode)) {
      *exists = true;
      return {};
    }
    // Room for one byte more than the link holds: a link that fills it has
    // grown since lstat and is read again with more room.
    std::string target(static_cast<std::size_t>(state->st_size > 0 ? state->st_size : 255) + 1,
                       '\0');
    ssize_t n;
    while ((n = ::readlink(path->c_str(), target.data(), target.size())) >= 0 &&
           static_cast<std::size_t>(n) == target.size()) {
      target.resize(2 * target.size());
    }
    if (n < 0) return Failed("read the link");
    if (n == 0) return Status{"read the link", ENOENT};
    target.resize(static_cast<std::size_t>(n));
    if (target[0] != '/') target.insert(0, *path, 0, path->rfind('/') + 1);
    *path = std::move(target);
  }
  return Status{"follow the links", ELOOP};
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

// Learns the file at path: where its links lead, its state, and its
// directory; and opens it, if it is a regular file, for reading and writing,
// which a file this process may not both read and write refuses.
Status LearnOldFile(const std::string& path, OldFile* old) {
  std::string target = path;
  if (Status status = FollowLinks(&target, &old->state, &old->exists); !status.ok()) {
    return status;
  }
  old->directory = target.substr(0, target.rfind('/') + 1);
  old->name = target.substr(old->directory.size());
  const int dir = OpenDirectory(old->directory);
  if (dir < 0) return Failed("open the directory");
  old->dir.Reset(dir);
  if (!old->exists || !S_ISREG(old->state.st_mode)) return {};
  const int file = Retry([&] {
    return ::openat(dir, old->name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  });
  if (file < 0) return Failed("open");
  old->file.Reset(file);
  return {};
}

// Whether a new file could not be made beside the old one for want of
// rights or room in the directory, where the old file itself may still be
// written as it stands.
bool MayWriteInPlace(int create_error) {
  return create_error == EACCES || create_error == EPERM || create_error == ENOSPC ||
         create_error == EDQUOT;
}

// Creates a new file ".NAME.XXXXXX" beside the old one, exclusively and
// never through a link. It starts with the old file's permission bits (less
// the umask), so that it is never open to more users than the old one was,
// or with those that fopen "w" gives a new file.
Status CreateFileBeside(const OldFile& old, NewFile* created) {
  static unsigned counter = 0;
  const mode_t mode = old.exists ? old.state.st_mode & 0777 : 0666;
  created->dir = old.dir.get();
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned suffix = 0;
    if (getrandom(&suffix, sizeof suffix, GRND_NONBLOCK) != sizeof suffix) {
      suffix = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter;
    }
    char tail[16];
    std::snprintf(tail, sizeof tail, ".%06x", suffix & 0xFFFFFF);
    std::string name = "." + old.name + tail;
    const int fd = Retry([&] {
      return ::openat(old.dir.get(), name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    });
    if (fd >= 0) {
      created->fd.Reset(fd);
      created->name = std::move(name);
      return {};
    }
    if (errno != EEXIST) return Failed("create a new file");
  }
  return Status{"create a new file", EEXIST};
}

// Copies the extended attributes of one file to another (ACLs, security
// labels, user attributes), as far as this process may set them.
void CopyExtendedAttributes(int from, int to) {
  const ssize_t listed = ::flistxattr(from, nullptr, 0);
  if (listed <= 0) return;
  std::unique_ptr<char[]> names(new (std::nothrow) char[listed]);
  if (!names) return;
  const ssize_t size = ::flistxattr(from, names.get(), static_cast<std::size_t>(listed));
  for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names.get() + at)) + 1) {
    const char* name = names.get() + at;
    const ssize_t length = ::fgetxattr(from, name, nullptr, 0);
    if (length < 0) continue;
    std::unique_ptr<char[]> value(new (std::nothrow) char[length > 0 ? length : 1]);
    if (!value) continue;
    const ssize_t got = ::fgetxattr(from, name, value.get(), static_cast<std::size_t>(length));
    if (got >= 0) ::fsetxattr(to, name, value.get(), static_cast<std::size_t>(got), 0);
  }
}

// Gives a file an owner and a group, or the group alone where the owner
// may not be given. Whether either was given.
bool GiveOwner(int fd, uid_t uid, gid_t gid) {
  return ::fchown(fd, uid, gid) == 0 || ::fchown(fd, static_cast<uid_t>(-1), gid) == 0;
}

// Gives the new file what the old one had: its owner and group, each on its
// own where only one may be given, its extended attributes, and last its
// mode, with the bits that the umask took and those that a change of owner
// clears. What this process may not give is left: the save goes on, and the
// new file is never open to more than the old one.
void CarryOver(const OldFile& old, int fd) {
  if (old.state.st_uid != ::geteuid() || old.state.st_gid != ::getegid()) {
    GiveOwner(fd, old.state.st_uid, old.state.st_gid);
  }
  CopyExtendedAttributes(old.file.get(), fd);
  ::fchmod(fd, old.state.st_mode & 07777);
}

// How much a new file takes between two requests to start writing it back.
constexpr off_t kWritebackStep = 1 << 20;

// Asks the kernel to start writing back what was written of a new file so
// far, so that the disk works while the rest of the content is made rather
// than all at the sync. Only a request: whatever it answers, the sync
// decides.
void StartWriteback(int fd, off_t from, off_t to) {
#if defined(SYNC_FILE_RANGE_WRITE)
  static_cast<void>(::sync_file_range(fd, from, to - from, SYNC_FILE_RANGE_WRITE));
#else
  static_cast<void>(fd), static_cast<void>(from), static_cast<void>(to);
#endif
}

// Writes the bytes of source as they come, and stops at the first failure.
// With early_writeback, each step written is sent on its way to the disk.
Status WriteAll(int fd, const ByteSource& source, bool early_writeback = false) {
  Status status;
  off_t written = 0, sent = 0;
  source([&](std::string_view bytes) {
    while (status.ok() && !bytes.empty()) {
      const ssize_t n = Retry([&] { return ::write(fd, bytes.data(), bytes.size()); });
      if (n < 0) status = Failed("write");
      if (n == 0) status = Status{"write", EIO};
      if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
      written += n > 0 ? n : 0;
    }
    if (early_writeback && written - sent >= kWritebackStep) {
      StartWriteback(fd, sent, written);
      sent = written;
    }
  });
  return status;
}

Status SyncFile(int fd) {
  return Retry([fd] { return ::fsync(fd); }) == 0 ? Status{} : Failed("sync");
}

Status CloseFile(Fd* fd) { return fd->Close() ? Status{} : Failed("close"); }

Status RenameOver(const OldFile& old, NewFile* created) {
  if (::renameat(old.dir.get(), created->name.c_str(), old.dir.get(), old.name.c_str()) != 0) {
    return Failed("rename");
  }
  created->placed = true;
  return {};
}

// The rename reaches the disk with the directory. A directory opened only
// for searching cannot be synced; its file system syncs it in time.
Status SyncDirectory(const OldFile& old) {
  const bool synced = Retry([&] { return ::fsync(old.dir.get()); }) == 0 || errno == EBADF;
  return synced ? Status{} : Failed("sync the directory");
}

// The number of bytes that source makes.
off_t SizeOf(const ByteSource& source) {
  off_t size = 0;
  source([&size](std::string_view bytes) { size += static_cast<off_t>(bytes.size()); });
  return size;
}

// Writes over the old content of a file that cannot be replaced. The room
// for it is reserved first, so that a full disk or quota is found before a
// byte of the old content changes.
Status WriteInPlace(OldFile* old, const ByteSource& source) {
  const int fd = old->file.get();
  const off_t size = SizeOf(source);
  if (size > 0) {
    int error;
    while ((error = ::posix_fallocate(fd, 0, size)) == EINTR) {
    }
    if (error != 0) return Status{"reserve room", error};
  }
  if (Status status = WriteAll(fd, source); !status.ok()) return status;
  if (Retry([&] { return ::ftruncate(fd, size); }) != 0) return Failed("cut to size");
  if (Status status = SyncFile(fd); !status.ok()) return status;
  return CloseFile(&old->file);
}

// What fopen "w" and writing do, for what is no regular file: a device or a
// pipe takes the bytes as they come, and stays what it is.
Status WriteToDevice(const OldFile& old, const ByteSource& source) {
  Fd fd(Retry([&] {
    return ::openat(old.dir.get(), old.name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  }));
  if (fd.get() < 0) return Failed("open");
  const Status written = WriteAll(fd.get(), source);
  const Status closed = CloseFile(&fd);
  return written.ok() ? closed : written;
}

}  // namespace

const char kPathSeparator = '/';

std::string ErrorText(int error) { return std::strerror(error); }

bool IsNotFound(int error) { return error == ENOENT || error == ENOTDIR; }

bool Exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0 || !IsNotFound(errno);
}

Status ReadFileBytes(const std::string& path, const BlockSink& sink) {
  Fd fd(Retry([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (fd.get() < 0) return Failed("open");
  struct stat state;
  if (::fstat(fd.get(), &state) != 0) return Failed("learn the file's state");
  if (S_ISDIR(state.st_mode)) return Status{"read", EISDIR};
  constexpr std::size_t kBlock = 1 << 20;
  const std::size_t size =
      state.st_size > 0
          ? std::min<std::size_t>(kBlock, static_cast<std::size_t>(state.st_size) + 1)
          : 4096;
  std::unique_ptr<char[]> block(new char[size]);
  for (;;) {
    const ssize_t n = Retry([&] { return ::read(fd.get(), block.get(), size); });
    if (n < 0) return Failed("read");
    if (n == 0 || !sink(block.get(), static_cast<std::size_t>(n))) return {};
  }
}

// Replaces the file's content so that, whatever happens, it holds either
// its old content or the whole new one: the new content goes to a new file
// beside it, which is synced and renamed over it. A symbolic link stays and
// its target is replaced. Everything happens relative to the directory, so
// that the new file's longer name never meets the limit on a path's length.
//
// A file with other names (hard links) is written in place, as is a file
// whose directory takes no new file: either keeps what it is.
Status WriteFileBytes(const std::string& path, const ByteSource& source) {
  OldFile old;
  if (Status status = LearnOldFile(path, &old); !status.ok()) return status;
  if (old.exists && !S_ISREG(old.state.st_mode)) return WriteToDevice(old, source);
  if (old.exists && old.state.st_nlink > 1) return WriteInPlace(&old, source);

  NewFile created;
  if (Status status = CreateFileBeside(old, &created); !status.ok()) {
    return old.exists && MayWriteInPlace(status.error) ? WriteInPlace(&old, source) : status;
  }
  if (old.exists) CarryOver(old, created.fd.get());
  Status status = WriteAll(created.fd.get(), source, /*early_writeback=*/true);
  if (status.ok()) status = SyncFile(created.fd.get());
  if (Status closed = CloseFile(&created.fd); status.ok()) status = closed;
  if (status.ok()) status = RenameOver(old, &created);
  if (status.ok()) status = SyncDirectory(old);
  return status;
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

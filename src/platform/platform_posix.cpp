// POSIX platform: files through descriptors, relative to their directory;
// GUIDs are random version-4 UUIDs from the kernel.

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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
Status Failed(Step step) { return Status{step, errno}; }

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

// path made full by the working directory, as it stands now; nothing else
// is resolved.
std::string FullPath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string cwd(256, '\0');
  while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) return path;
    cwd.resize(2 * cwd.size());
  }
  cwd.resize(std::strlen(cwd.c_str()));
  return cwd + "/" + path;
}

FileIdentity IdentityFrom(const struct stat& state, std::string full_path) {
  FileIdentity identity;
  identity.known = true;
  identity.volume = static_cast<std::uint64_t>(state.st_dev);
  identity.index = static_cast<std::uint64_t>(state.st_ino);
  identity.size = static_cast<std::uint64_t>(state.st_size);
  identity.modified =
      static_cast<std::int64_t>(state.st_mtim.tv_sec) * 1000000000 + state.st_mtim.tv_nsec;
  identity.names = static_cast<std::uint64_t>(state.st_nlink);
  identity.full_path = std::move(full_path);
  return identity;
}

bool IsAbsentError(int error) { return error == ENOENT || error == ENOTDIR; }

}  // namespace

// What a save learns of the file it is to replace.
struct OldFile {
  OldKind kind = OldKind::kUnknown;
  std::string path;            // as the save was given it
  bool through_links = false;  // path is a symbolic link, or a chain of them
  std::string directory;       // where the links lead, with its "/", or ""
  std::string name;            // the file's name in that directory
  // Of the file open for reading and writing (of a device or a pipe, what
  // its name shows); after this save's own acts, as they left it.
  struct stat state = {};
  Fd dir;                     // the directory, for the calls that work relative to it
  bool dir_readable = false;  // opened for reading, so that it can be synced
  Fd file;                    // the old file, open for reading and writing
};

// The new file beside the old one. Removed when it goes, unless it has
// taken the old file's place: no failure, and no exception, leaves it.
struct NewFile {
  int dir = -1;  // the old file's, which outlives it
  std::string name;
  std::string path;  // the old file's directory as the save's path spells it, and name
  Fd fd;
  Fd spare;  // kept past the close, where its file system is to be synced
  bool placed = false;  // at the old file's name; its own name holds what was there
  bool owner_kept_back = false;  // not given the old file's owner, to stay removable
  off_t written = 0;  // bytes written so far
  off_t sent = 0;     // of which the kernel was asked to start writing back
};

void Release::operator()(OldFile* old) const noexcept { delete old; }

void Release::operator()(NewFile* file) const noexcept {
  if (!file->name.empty() && !file->placed) ::unlinkat(file->dir, file->name.c_str(), 0);
  delete file;
}

namespace {

// Follows symbolic links from *path to the file it names, each relative to
// the directory of the link that holds it, and learns that file's state.
// Fails if a link or a state cannot be read for any reason but that nothing
// is there, or if a chain of links has no end.
Status FollowLinks(std::string* path, struct stat* state, bool* exists) {
  for (int hops = 0; hops < 40; ++hops) {
    if (::lstat(path->c_str(), state) != 0) {
      if (!IsAbsentError(errno)) return Failed(Step::kLook);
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
    if (n < 0) return Failed(Step::kReadLink);
    if (n == 0) return Status{Step::kReadLink, ENOENT};
    target.resize(static_cast<std::size_t>(n));
    if (target[0] != '/') target.insert(0, *path, 0, path->rfind('/') + 1);
    *path = std::move(target);
  }
  return Status{Step::kFollowLinks, ELOOP};
}

// Opens a directory for the calls that work relative to it: for reading,
// or, where this process may search it but not read it, for searching only.
Status OpenDirectory(const std::string& directory, OldFile* old) {
  const char* name = directory.empty() ? "." : directory.c_str();
  int fd = Retry([&] { return ::open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  old->dir_readable = fd >= 0;
  if (fd < 0 && (errno == EACCES || errno == EPERM)) {
    fd = Retry([&] { return ::open(name, O_PATH | O_DIRECTORY | O_CLOEXEC); });
  }
  if (fd < 0) return Failed(Step::kOpenDirectory);
  old->dir.Reset(fd);
  return {};
}

// Whether error refuses what was asked of a file for want of a right, of
// support or of room, not a failure of the file system: giving the new file
// what the old one had goes on past it, and what was not given decides.
bool Refused(int error) {
  return error == EPERM || error == EACCES || error == ENOTSUP || error == EOPNOTSUPP ||
         error == ENOSPC || error == EDQUOT;
}

// The ACL beyond the mode ("system.posix_acl_access") of fd into *acl, ""
// where it has none (or the file system takes none). Fails on an error that
// is no refusal; *known is false where a refusal kept it unread.
Status ReadAcl(int fd, std::string* acl, bool* known) {
  constexpr char kAcl[] = "system.posix_acl_access";
  acl->clear();
  *known = true;
  ssize_t size = ::fgetxattr(fd, kAcl, nullptr, 0);
  if (size >= 0) {
    acl->resize(static_cast<std::size_t>(size));
    size = ::fgetxattr(fd, kAcl, acl->data(), acl->size());
    if (size >= 0) {
      acl->resize(static_cast<std::size_t>(size));
      return {};
    }
  }
  acl->clear();
  if (errno == ENODATA || errno == ENOTSUP) return {};
  if (errno == ERANGE || Refused(errno)) {  // grown meanwhile, or not ours to read
    *known = false;
    return {};
  }
  return Failed(Step::kCarryOver);
}

// Copies the extended attributes of one file to another (ACLs, security
// labels, user attributes), as far as this process may set them. An ACL
// that the new file took from its directory, and the old file has not, is
// removed. What is refused is passed over; any other failure ends it.
Status CopyExtendedAttributes(int from, int to) {
  constexpr char kAcl[] = "system.posix_acl_access";
  if (::fgetxattr(from, kAcl, nullptr, 0) < 0) {
    if (errno != ENODATA && errno != ERANGE && !Refused(errno)) return Failed(Step::kCarryOver);
    if (errno == ENODATA && ::fremovexattr(to, kAcl) != 0 && errno != ENODATA &&
        !Refused(errno)) {
      return Failed(Step::kCarryOver);
    }
  }
  const ssize_t listed = ::flistxattr(from, nullptr, 0);
  if (listed < 0) return Refused(errno) ? Status{} : Failed(Step::kCarryOver);
  if (listed == 0) return {};
  std::unique_ptr<char[]> names(new (std::nothrow) char[listed]);
  if (!names) return {};
  const ssize_t size = ::flistxattr(from, names.get(), static_cast<std::size_t>(listed));
  if (size < 0) return Refused(errno) || errno == ERANGE ? Status{} : Failed(Step::kCarryOver);
  for (ssize_t at = 0; at < size; at += static_cast<ssize_t>(std::strlen(names.get() + at)) + 1) {
    const char* name = names.get() + at;
    const ssize_t length = ::fgetxattr(from, name, nullptr, 0);
    if (length < 0) {
      if (errno == ENODATA || errno == ERANGE || Refused(errno)) continue;
      return Failed(Step::kCarryOver);
    }
    std::unique_ptr<char[]> value(new (std::nothrow) char[length > 0 ? length : 1]);
    if (!value) continue;
    const ssize_t got = ::fgetxattr(from, name, value.get(), static_cast<std::size_t>(length));
    if (got < 0) {
      if (errno == ENODATA || errno == ERANGE || Refused(errno)) continue;
      return Failed(Step::kCarryOver);
    }
    if (::fsetxattr(to, name, value.get(), static_cast<std::size_t>(got), 0) != 0 &&
        !Refused(errno)) {
      return Failed(Step::kCarryOver);
    }
  }
  return {};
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

// Writes all of bytes, going on after a short write, and adds what it wrote
// to *written.
Status WriteAll(int fd, std::string_view bytes, off_t* written) {
  while (!bytes.empty()) {
    const ssize_t n = Retry([&] { return ::write(fd, bytes.data(), bytes.size()); });
    if (n < 0) return Failed(Step::kWrite);
    if (n == 0) return Status{Step::kWrite, EIO};
    bytes.remove_prefix(static_cast<std::size_t>(n));
    *written += n;
  }
  return {};
}

Status SyncFile(int fd) {
  return Retry([fd] { return ::fsync(fd); }) == 0 ? Status{} : Failed(Step::kSync);
}

}  // namespace

const char kPathSeparator = '/';

std::string ErrorText(int error) { return std::strerror(error); }

bool IsAbsent(const Status& status) { return !status.ok() && IsAbsentError(status.error); }

// As this process's effective user may (not access(), which asks as the
// real one), and a link itself counts.
Status Look(const std::string& path) {
  struct stat state;
  return ::fstatat(AT_FDCWD, path.c_str(), &state, AT_SYMLINK_NOFOLLOW) == 0 ? Status{}
                                                                             : Failed(Step::kLook);
}

std::string FullPathText(const std::string& path) { return FullPath(path); }

void DebugOutput(const std::string&) {}

FileIdentity Identify(const std::string& path) {
  struct stat state;
  if (::stat(path.c_str(), &state) != 0) {
    FileIdentity unknown;
    unknown.absent = IsAbsentError(errno);
    unknown.full_path = FullPath(path);
    return unknown;
  }
  return IdentityFrom(state, FullPath(path));
}

Status ReadFileBytes(const std::string& path, const BlockSink& sink, FileIdentity* identity) {
  Fd fd(Retry([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (fd.get() < 0) return Failed(Step::kOpen);
  struct stat state;
  if (::fstat(fd.get(), &state) != 0) return Failed(Step::kLook);
  if (identity != nullptr) *identity = IdentityFrom(state, FullPath(path));
  if (S_ISDIR(state.st_mode)) return Status{Step::kRead, EISDIR};
  constexpr std::size_t kBlock = 1 << 20;
  const std::size_t size =
      state.st_size > 0
          ? std::min<std::size_t>(kBlock, static_cast<std::size_t>(state.st_size) + 1)
          : 4096;
  std::unique_ptr<char[]> block(new char[size]);
  off_t total = 0;
  for (;;) {
    const ssize_t n = Retry([&] { return ::read(fd.get(), block.get(), size); });
    if (n < 0) return Failed(Step::kRead);
    // An end before the size that the file had when it was opened is no
    // end: what follows it was not read (a network file system's reply cut
    // short, a file cut meanwhile).
    if (n == 0) return total < state.st_size ? Status{Step::kRead, EIO} : Status{};
    total += n;
    if (!sink(block.get(), static_cast<std::size_t>(n))) return {};
  }
}

// --- The steps of a save ---

Status LearnOldFile(const std::string& path, OldFilePtr* learned) {
  learned->reset(new OldFile);
  OldFile& old = **learned;
  old.path = path;
  std::string target = path;
  struct stat named;
  bool exists = false;
  if (Status status = FollowLinks(&target, &named, &exists); !status.ok()) return status;
  old.through_links = target != path;
  old.directory = target.substr(0, target.rfind('/') + 1);
  old.name = target.substr(old.directory.size());
  if (!exists) old.kind = OldKind::kAbsent;
  if (Status status = OpenDirectory(old.directory, &old); !status.ok()) return status;
  if (!exists) return {};
  if (S_ISDIR(named.st_mode)) return Status{Step::kOpen, EISDIR};
  old.state = named;
  if (!S_ISREG(named.st_mode)) {  // a device or a pipe, opened to be written
    old.kind = OldKind::kDevice;
    return {};
  }
  old.kind = named.st_nlink > 1 ? OldKind::kNamed : OldKind::kRegular;
  const int file = Retry([&] {
    return ::openat(old.dir.get(), old.name.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  });
  if (file < 0) return Failed(Step::kOpen);
  old.file.Reset(file);
  // The state of the file opened, which the name may have come to lead to
  // since it was looked at: every later look compares with it.
  if (::fstat(file, &old.state) != 0) return Failed(Step::kLook);
  if (!S_ISREG(old.state.st_mode)) return Status{Step::kChanged, 0};
  old.kind = old.state.st_nlink > 1 ? OldKind::kNamed : OldKind::kRegular;
  return {};
}

OldKind KindOf(const OldFile& old) { return old.kind; }

std::uint64_t SizeOf(const OldFile& old) { return static_cast<std::uint64_t>(old.state.st_size); }

FileIdentity IdentityOf(const OldFile& old) {
  if (old.kind == OldKind::kAbsent || old.kind == OldKind::kUnknown) return FileIdentity{};
  return IdentityFrom(old.state, FullPath(old.directory + old.name));
}

namespace {

// Whether two states are of one file, with the same size, time of the last
// change of content and number of names; with status, also of the last
// change of its state (a change of mode, owner, ACL or names moves only
// that).
bool SameState(const struct stat& a, const struct stat& b, bool status) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_nlink == b.st_nlink && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         (!status ||
          (a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec));
}

}  // namespace

// A path without links is looked at with one call; a link's chain is
// followed again first, since any link on it may have been made to lead
// elsewhere.
Status StillThere(const OldFile& old, bool* same) {
  *same = false;
  if (old.through_links) {
    std::string target = old.path;
    struct stat state;
    bool exists = false;
    if (Status status = FollowLinks(&target, &state, &exists); !status.ok()) return status;
    if (target != old.directory + old.name) return {};
  }
  struct stat now;
  if (::fstatat(old.dir.get(), old.name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) {
    if (!IsAbsentError(errno)) return Failed(Step::kLook);
    *same = old.kind == OldKind::kAbsent;
    return {};
  }
  *same = old.kind != OldKind::kAbsent && SameState(now, old.state, /*status=*/true);
  return {};
}

Status LearnOwnChange(OldFile& old) {
  return ::fstat(old.file.get(), &old.state) == 0 ? Status{} : Failed(Step::kLook);
}

// Beside the old file, named by namer, exclusively and never through a
// link. It starts with the old file's permission bits (less the umask), so
// that it is never open to more users than the old one was, even for a
// moment.
Status CreateFileBeside(const OldFile& old, NewFileNamer namer, NewFilePtr* created) {
  static unsigned counter = 0;
  const mode_t mode = old.kind == OldKind::kAbsent ? 0666 : old.state.st_mode & 0777;
  created->reset(new NewFile);
  NewFile& file = **created;
  file.dir = old.dir.get();
  const long longest = ::fpathconf(old.dir.get(), _PC_NAME_MAX);
  for (int attempt = 0; attempt < 100; ++attempt) {
    unsigned random = 0;
    if (getrandom(&random, sizeof random, GRND_NONBLOCK) != sizeof random) {
      random = static_cast<unsigned>(::getpid()) * 2654435761u + ++counter;
    }
    // Both names made before the file, so that nothing allocates once it
    // is there and unnamed.
    std::string name = namer(old.name, old.name.size(),
                             static_cast<std::size_t>(longest > 0 ? longest : 255), random);
    std::string path = old.directory + name;
    const int fd = Retry([&] {
      return ::openat(old.dir.get(), name.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    });
    if (fd >= 0) {
      file.fd.Reset(fd);
      file.path = std::move(path);
      file.name = std::move(name);
      return {};
    }
    if (errno != EEXIST) return Failed(Step::kCreate);
  }
  return Status{Step::kCreate, EEXIST};
}

// The owner and group go first (the group alone where the owner may not be
// given), compared with what the new file was given, which a setgid
// directory decides; then the extended attributes; last the whole mode,
// since a change of owner clears the set-ID bits.
namespace {

// Whether this process may remove any user's file from a sticky directory
// (CAP_FOWNER in its effective set).
bool MayOverrideSticky() {
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_FOWNER / 32].effective & (1u << (CAP_FOWNER % 32))) != 0;
}

// Whether a file given to the old file's owner could no longer be removed
// by this process: in a sticky directory only a file's owner, the
// directory's or a process that may override that removes it, and where
// that rule refuses the rename over the old file, the new one would stay.
bool GivenAwayStays(const OldFile& old) {
  struct stat dir;
  const uid_t self = ::geteuid();
  return old.state.st_uid != self && ::fstat(old.dir.get(), &dir) == 0 &&
         (dir.st_mode & S_ISVTX) != 0 && dir.st_uid != self && !MayOverrideSticky();
}

}  // namespace

// What was refused, KeepsAccess finds. A new file is not given an owner
// that would keep this process from removing it: then the owner differs,
// and the old file is written in place.
Status CarryOver(const OldFile& old, NewFile& file) {
  const int fd = file.fd.get();
  struct stat now;
  if (::fstat(fd, &now) != 0) {
    if (!Refused(errno)) return Failed(Step::kLookAtNew);
    now.st_uid = static_cast<uid_t>(-1);  // unknown: given, as far as it may be
    now.st_gid = static_cast<gid_t>(-1);
  }
  if (now.st_uid != old.state.st_uid && GivenAwayStays(old)) {
    file.owner_kept_back = true;
    if (now.st_gid != old.state.st_gid &&
        ::fchown(fd, static_cast<uid_t>(-1), old.state.st_gid) != 0 && !Refused(errno)) {
      return Failed(Step::kCarryOver);
    }
  } else if (now.st_uid != old.state.st_uid || now.st_gid != old.state.st_gid) {
    if (::fchown(fd, old.state.st_uid, old.state.st_gid) != 0) {
      if (!Refused(errno)) return Failed(Step::kCarryOver);
      if (::fchown(fd, static_cast<uid_t>(-1), old.state.st_gid) != 0 && !Refused(errno)) {
        return Failed(Step::kCarryOver);
      }
    }
  }
  if (Status status = CopyExtendedAttributes(old.file.get(), fd); !status.ok()) return status;
  if (::fchmod(fd, old.state.st_mode & 07777) != 0 && !Refused(errno)) {
    return Failed(Step::kCarryOver);
  }
  return {};
}

// An ACL that cannot be read for want of a right is taken to differ.
Status KeepsAccess(const OldFile& old, NewFile& file, Status* refusal) {
  *refusal = Status{Step::kCarryOver, 0};
  struct stat now;
  // Where the new file may not be looked at, it cannot be shown to keep
  // anything.
  if (::fstat(file.fd.get(), &now) != 0) return Refused(errno) ? Status{} : Failed(Step::kLookAtNew);
  if (now.st_uid != old.state.st_uid && file.owner_kept_back) {
    *refusal = Status{Step::kGiveAway, 0};
    return {};
  }
  if (now.st_uid != old.state.st_uid || now.st_gid != old.state.st_gid ||
      (now.st_mode & 07777) != (old.state.st_mode & 07777)) {
    return {};
  }
  std::string acl_old, acl_new;
  bool known_old = false, known_new = false;
  if (Status status = ReadAcl(old.file.get(), &acl_old, &known_old); !status.ok()) return status;
  if (Status status = ReadAcl(file.fd.get(), &acl_new, &known_new); !status.ok()) return status;
  if (known_old && known_new && acl_old == acl_new) *refusal = {};
  return {};
}

// Each step written is sent on its way to the disk.
Status Write(NewFile& file, std::string_view bytes) {
  const Status status = WriteAll(file.fd.get(), bytes, &file.written);
  if (file.written - file.sent >= kWritebackStep) {
    StartWriteback(file.fd.get(), file.sent, file.written);
    file.sent = file.written;
  }
  return status;
}

Status Sync(NewFile& file) { return SyncFile(file.fd.get()); }

// Every close of a descriptor makes NFS write the file back and report what
// failed; where the directory cannot be synced, a descriptor of the file is
// kept for syncing its file system after the rename.
Status Close(const OldFile& old, NewFile& file) {
  if (!old.dir_readable) {
    const int spare = ::fcntl(file.fd.get(), F_DUPFD_CLOEXEC, 0);
    if (spare < 0) return Failed(Step::kClose);
    file.spare.Reset(spare);
  }
  return file.fd.Close() ? Status{} : Failed(Step::kClose);
}

Status RenameOver(const OldFile& old, NewFile& file) {
  if (::renameat(old.dir.get(), file.name.c_str(), old.dir.get(), old.name.c_str()) != 0) {
    return Failed(Step::kRename);
  }
  file.placed = true;
  return {};
}

Status RenameNoReplace(const OldFile& old, NewFile& file) {
  if (::renameat2(old.dir.get(), file.name.c_str(), old.dir.get(), old.name.c_str(),
                  RENAME_NOREPLACE) != 0) {
    return errno == EEXIST ? Status{Step::kChanged, 0} : Failed(Step::kRename);
  }
  file.placed = true;
  return {};
}

Status Exchange(const OldFile& old, NewFile& file) {
  if (::renameat2(old.dir.get(), file.name.c_str(), old.dir.get(), old.name.c_str(),
                  RENAME_EXCHANGE) != 0) {
    return Failed(Step::kRename);
  }
  file.placed = !file.placed;
  return {};
}

Status ExchangedIsOld(const OldFile& old, const NewFile& file, bool* same) {
  struct stat was;
  *same = false;
  if (::fstatat(old.dir.get(), file.name.c_str(), &was, AT_SYMLINK_NOFOLLOW) != 0) {
    return IsAbsentError(errno) ? Status{} : Failed(Step::kLook);
  }
  *same = SameState(was, old.state, /*status=*/false);
  return {};
}

Status RemoveExchanged(NewFile& file) {
  return ::unlinkat(file.dir, file.name.c_str(), 0) == 0 || errno == ENOENT
             ? Status{}
             : Failed(Step::kRename);
}

bool IsUnsupported(const Status& status) {
  return status.step == Step::kRename && (status.error == EINVAL || status.error == ENOSYS);
}

// The rename reaches the disk with the directory. One that this process may
// not read cannot be opened to be synced, and one whose file system has no
// directory sync says so: the file system is synced instead, through the
// new file (still open, or its spare descriptor) or the directory.
Status SyncDirectory(const OldFile& old, NewFile& file) {
  if (old.dir_readable) {
    if (Retry([&] { return ::fsync(old.dir.get()); }) == 0) return {};
    if (errno != EINVAL) return Failed(Step::kSyncDirectory);  // else: no directory sync here
  }
  const int fd = file.fd.get() >= 0 ? file.fd.get() : file.spare.get() >= 0 ? file.spare.get()
                                                                             : old.dir.get();
  return Retry([&] { return ::syncfs(fd); }) == 0 ? Status{} : Failed(Step::kSyncDirectory);
}

// A rename's failure here is the system's word.
bool MayBePlaced(const NewFile&) { return false; }

std::string PathOf(const NewFile& file) { return FullPath(file.path); }

std::string Remove(NewFilePtr file) {
  if (!file || file->name.empty() || file->placed) return "";
  const bool removed = ::unlinkat(file->dir, file->name.c_str(), 0) == 0 || errno == ENOENT;
  file->name.clear();  // not again
  return removed ? "" : PathOf(*file);
}

Status OpenInPlace(OldFile& old) {
  if (old.file.get() >= 0) return {};
  const int fd = Retry([&] {
    return ::openat(old.dir.get(), old.name.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  });
  if (fd < 0) return Failed(Step::kOpen);
  old.file.Reset(fd);
  return {};
}

// The room is reserved first, so that a full disk or quota is found before
// a byte of the old content changes; without moving the end of the file
// where the file system allows, so that a process killed before the first
// byte leaves exactly the old bytes. Elsewhere posix_fallocate grows the
// file, and the save cuts it back if writing fails before its first byte.
Status ReserveInPlace(OldFile& old, std::uint64_t size, bool* grown) {
  *grown = false;
  if (size == 0) return {};
  // Reserving within the file's end meets no size limit, which the writes
  // would meet only midway.
  rlimit limit;
  if (::getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      size > limit.rlim_cur) {
    return Status{Step::kReserve, EFBIG};
  }
  const int fd = old.file.get();
  const off_t length = static_cast<off_t>(size);
  if (Retry([&] { return ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length); }) == 0) return {};
  if (errno != EOPNOTSUPP && errno != ENOSYS) return Failed(Step::kReserve);
  *grown = size > SizeOf(old);
  int error;
  while ((error = ::posix_fallocate(fd, 0, length)) == EINTR) {
  }
  return error == 0 ? Status{} : Status{Step::kReserve, error};
}

Status WriteInPlace(OldFile& old, std::string_view bytes, std::uint64_t* written) {
  off_t n = 0;
  const Status status = WriteAll(old.file.get(), bytes, &n);
  *written += static_cast<std::uint64_t>(n);
  return status;
}

Status CutToSize(OldFile& old, std::uint64_t size) {
  return Retry([&] { return ::ftruncate(old.file.get(), static_cast<off_t>(size)); }) == 0
             ? Status{}
             : Failed(Step::kCutToSize);
}

Status SyncInPlace(OldFile& old) { return SyncFile(old.file.get()); }

Status CloseInPlace(OldFile& old) {
  return old.file.Close() ? Status{} : Failed(Step::kClose);
}

namespace {

// A new file that cannot be made, filled or renamed for want of rights or
// room in the directory, where the old file itself may still be written:
// a directory that takes no new file, a disk without room for a second
// copy, a name the directory refuses, a sticky directory or a bind-mounted
// file that refuses the rename.
constexpr Refusal kInPlaceRefusals[] = {
    {Step::kCreate, EACCES}, {Step::kCreate, EPERM}, {Step::kCreate, ENOSPC},
    {Step::kCreate, EDQUOT}, {Step::kCreate, ENAMETOOLONG},
    {Step::kWrite, ENOSPC},  {Step::kWrite, EDQUOT},
    {Step::kSync, ENOSPC},   {Step::kSync, EDQUOT},  {Step::kClose, ENOSPC},
    {Step::kClose, EDQUOT},  {Step::kRename, EPERM}, {Step::kRename, EACCES},
    {Step::kRename, EBUSY},  {Step::kRename, ETXTBSY},
};

}  // namespace

Refusals InPlaceRefusals() {
  return {std::begin(kInPlaceRefusals), std::end(kInPlaceRefusals)};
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

void SetGuidSourceForTesting(GuidSource source) {
  guid_source = source ? source : SystemGuidSource;
}

}  // namespace ornavel::platform

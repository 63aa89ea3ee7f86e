// The calls that io_faults.h counts and fails. Each one counts itself, fails
// if it is the chosen one, and otherwise calls the C library's own function,
// found with dlsym(RTLD_NEXT).

// The C library's headers define some of these calls inline when asked to
// fortify them; this file defines them itself.
#undef _FORTIFY_SOURCE

#include "io_faults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>

namespace io_faults {
namespace {

// While false, Counts returns at once and Returns notes nothing, so the hooks hand calls straight
// to the C library. The rules held in rename_flags_error, lock_error, reserve_error and nfs_locks
// apply either way.
bool armed = false;
long chosen = 0;
Fault chosen_fault = Fault::kFail;
int chosen_error = 0;
bool every = false;  // fail every call of chosen_call
Call chosen_call = Call::kOpen;
// Held by pointer, like the other containers here: null from load on without a constructor, so a
// hook called before this library is initialised, or during exit, still finds a usable value. Null
// until Arm and again after Disarm.
std::vector<Record>* records = nullptr;
// Made by the first reservation that succeeds and kept across Arm; close drops a descriptor's
// entry.
std::map<int, off_t>* reservations = nullptr;  // descriptor to end of reserved room
bool nfs_locks = false;
long pause_at = 0;  // the call before which pause runs, 0 for none
std::function<void()>* pause = nullptr;
std::function<void()>* pause_every = nullptr;  // before every call of pause_call
Call pause_call = Call::kOpen;
int rename_flags_error = 0;
// The calls of a kind to fail too: the ordinal and the error, and how many
// of the kind were seen.
struct AlsoFailing {
  Call call;
  int nth;
  int error;
};
std::vector<AlsoFailing>* also_failing = nullptr;
// Made and deleted together with also_failing, so Counts may use it whenever that one is not null.
std::map<Call, int>* seen_of_kind = nullptr;
int lock_error = 0;
// At 0 only fallocate with FALLOC_FL_KEEP_SIZE is refused; above 0 posix_fallocate fails too, with
// this error.
int reserve_error = -1;  // ReserveWithoutKeepSize's, or -1

// The first argument only gives the type to cast to. Calling a hooked function by its plain name
// in this file could come back to the hook; this lookup starts after this library.
template <typename Function>
Function* Next(Function*, const char* name) {
  void* next = dlsym(RTLD_NEXT, name);
  if (next == nullptr) {
    std::fprintf(stderr, "io_faults: no %s after this library\n", name);
    std::abort();
  }
  return reinterpret_cast<Function*>(next);
}

// The C library's function of the same name as the one this is called in.
#define NEXT(name) (Next(&name, #name))

// Counts a call; true if it is the one to fail, with errno set for it.
// Before the call that PauseAt names, runs its act, whose own calls are
// neither counted nor failed.
bool Counts(Call call, int fd, const char* path, bool reserved = false, int mode = 0) {
  if (!armed) return false;
  // Recorded before anything is decided, so the size of records is this call's number, from 1. A
  // chosen or pause_at of 0 therefore matches no call.
  records->push_back(
      Record{call, fd, path ? path : "", reserved, 0, 0, static_cast<unsigned>(mode)});
  // At most one act runs: the one set for this number goes before the one set for this kind.
  std::function<void()>* act =
      pause != nullptr && static_cast<long>(records->size()) == pause_at ? pause
      : pause_every != nullptr && call == pause_call                      ? pause_every
                                                                          : nullptr;
  if (act != nullptr) {
    // Disarmed so that the act's own calls pass uncounted, with errno put back as the caller had
    // it. The act must not call Arm, PauseAt or Disarm: the first two can delete the function
    // being run, and Disarm leaves records null for the lines below.
    armed = false;
    const int saved = errno;
    (*act)();
    errno = saved;
    armed = true;
  }
  // Looked at before the chosen call, so these failures come on top of it. With {kWrite, 2,
  // ENOSPC} the second write or pwrite fails, whatever its number among all calls.
  if (also_failing != nullptr) {
    const int nth = ++(*seen_of_kind)[call];
    for (const AlsoFailing& also : *also_failing) {
      if (also.call == call && also.nth == nth) {
        errno = also.error;
        return true;
      }
    }
  }
  // In this mode the number in chosen is not consulted.
  if (every) {
    if (call != chosen_call) return false;
    errno = chosen_error;
    return true;
  }
  // A chosen call that is to be short is not failed here: the hook goes on and asks ShortNow. Only
  // read, write and pwrite ask, so for other calls kShort changes nothing.
  if (static_cast<long>(records->size()) != chosen || chosen_fault != Fault::kFail) return false;
  errno = chosen_error;
  return true;
}

// Whether the counted call is the one to make short.
bool ShortNow() {
  // Holds only after Counts has recorded the call, since the size of records must already be its
  // number.
  return armed && !every && static_cast<long>(records->size()) == chosen &&
         chosen_fault == Fault::kShort;
}

// Notes what the caller got, and passes it on.
template <typename Result>
Result Returns(Result result) {
  // The last record is this call's own only if no other thread makes a counted call between Counts
  // and here.
  if (armed && !records->empty()) {
    records->back().result = result < 0 ? -1 : 0;
    records->back().returned = static_cast<long>(result);
  }
  return result;
}

// Whether the write ends within the room reserved for fd. Only the end of that room is known: with
// 4096 bytes reserved from 0, 96 bytes at 4000 end at 4096 and count as reserved, 97 do not.
bool Reserved(int fd, off_t offset, size_t count) {
  if (reservations == nullptr) return false;
  const auto it = reservations->find(fd);
  return it != reservations->end() && offset + static_cast<off_t>(count) <= it->second;
}

int OpenMode(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, int) : 0;
}

}  // namespace

// Names the kind rather than the function: pwrite shows as write, fdatasync as fsync, access as
// stat.
const char* NameOf(Call call) {
  switch (call) {
    case Call::kOpen:
      return "open";
    case Call::kStat:
      return "stat";
    case Call::kReadlink:
      return "readlink";
    case Call::kRead:
      return "read";
    case Call::kWrite:
      return "write";
    case Call::kFsync:
      return "fsync";
    case Call::kSyncfs:
      return "syncfs";
    case Call::kSyncRange:
      return "sync_file_range";
    case Call::kClose:
      return "close";
    case Call::kChmod:
      return "fchmod";
    case Call::kChown:
      return "fchown";
    case Call::kRename:
      return "rename";
    case Call::kUnlink:
      return "unlink";
    case Call::kTruncate:
      return "ftruncate";
    case Call::kFallocate:
      return "fallocate";
    case Call::kXattr:
      return "xattr";
  }
  return "?";
}

// Forgets the acts and extra failures set before, so PauseAt, PauseBefore and AlsoFail must come
// after it. Reservations and the rules that hold unarmed stay as they are.
void Arm(long n, Fault fault, int error) {
  delete records;
  records = new std::vector<Record>;
  delete pause;
  pause = nullptr;
  delete pause_every;
  pause_every = nullptr;
  delete also_failing;
  also_failing = nullptr;
  delete seen_of_kind;
  seen_of_kind = nullptr;
  chosen = n;
  chosen_fault = fault;
  chosen_error = error;
  every = false;
  armed = true;
}

void FailEvery(Call call, int error) {
  Arm(0, Fault::kFail, error);
  // Set after Arm, which clears it.
  every = true;
  chosen_call = call;
}

void PauseAt(long n, std::function<void()> act) {
  delete pause;
  pause = new std::function<void()>(std::move(act));
  pause_at = n;
}

void PauseBefore(Call call, std::function<void()> act) {
  delete pause_every;
  pause_every = new std::function<void()>(std::move(act));
  pause_call = call;
}

// Counting of kinds begins with the first AlsoFail after Arm, so nth does not include calls made
// between the two.
void AlsoFail(Call call, int nth, int error) {
  if (also_failing == nullptr) {
    also_failing = new std::vector<AlsoFailing>;
    seen_of_kind = new std::map<Call, int>;
  }
  also_failing->push_back({call, nth, error});
}

// Lasts until set again, as Arm does not reset it; 0 lifts it.
void RefuseRenameFlags(int error) { rename_flags_error = error; }

void FailLocks(int error) { lock_error = error; }

// Here 0 is a setting of its own and -1 lifts the rule.
void ReserveWithoutKeepSize(int error) { reserve_error = error; }

void LockAsNfsDoes(bool on) { nfs_locks = on; }

namespace {

// The preloaded form: armed from the start as the environment says.
const char* record_file = nullptr;

void WriteRecord() {
  // Disarmed first, so that writing the report is not counted. A third call that writes to
  // descriptor 5 gives the fields 3, write, 5 and an empty path; a plain open shows AT_FDCWD,
  // which is -100, as its descriptor.
  const std::vector<Record> made = Disarm();
  std::FILE* out = std::fopen(record_file, "w");
  if (out == nullptr) return;
  for (std::size_t i = 0; i < made.size(); ++i) {
    std::fprintf(out, "%zu\t%s\t%d\t%s\n", i + 1, NameOf(made[i].call), made[i].fd,
                 made[i].path.c_str());
  }
  std::fclose(out);
}

// Takes names without SIG. Any other name gives 0, for which raise sends nothing.
int SignalNamed(const std::string& name) {
  if (name == "INT") return SIGINT;
  if (name == "TERM") return SIGTERM;
  if (name == "HUP") return SIGHUP;
  if (name == "QUIT") return SIGQUIT;
  return 0;
}

// Runs command with /bin/sh and waits for it; not system(), which would
// hold back the signals that the command may send this process.
void RunCommand(const std::string& command) {
  const pid_t child = fork();
  if (child == 0) {
    // The command is another program: it is not counted, paused or failed
    // itself, whatever it runs.
    unsetenv("IO_FAULTS_PAUSE");
    unsetenv("IO_FAULTS_FAIL");
    unsetenv("IO_FAULTS_SHORT");
    unsetenv("IO_FAULTS_RECORD");
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    // Not exit, which would run the handlers inherited from the parent, WriteRecord among them,
    // and write the record from the child.
    _exit(127);
  }
  int status = 0;
  // A signal from the command may interrupt the wait, which is then taken up again. If fork
  // failed, child is -1 and nothing is waited for.
  while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

// Its initialiser runs as the library is loaded, before main, so the program's calls are counted
// from there on. With none of the variables set, nothing is armed.
const bool kFromEnvironment = [] {
  record_file = std::getenv("IO_FAULTS_RECORD");
  const char* pause = std::getenv("IO_FAULTS_PAUSE");
  const char* fail = std::getenv("IO_FAULTS_FAIL");
  const char* shorten = std::getenv("IO_FAULTS_SHORT");
  const char* reserve = std::getenv("IO_FAULTS_RESERVE");
  if (record_file == nullptr && pause == nullptr && fail == nullptr && shorten == nullptr &&
      reserve == nullptr) {
    return false;
  }
  // Arm comes before the pause is set, as it would delete it. "7:28" fails call 7 with error 28,
  // "7" alone with EIO; a failure goes before a shortening if both are given.
  if (fail != nullptr) {
    const char* colon = std::strchr(fail, ':');
    Arm(std::atol(fail), Fault::kFail, colon != nullptr ? std::atoi(colon + 1) : EIO);
  } else if (shorten != nullptr) {
    Arm(std::atol(shorten), Fault::kShort);
  } else {
    Arm(0);
  }
  if (reserve != nullptr) ReserveWithoutKeepSize(std::atoi(reserve));
  // Runs on a normal exit only: a process ended by a signal or by _exit leaves no record.
  if (record_file != nullptr) std::atexit(WriteRecord);
  if (pause != nullptr) {
    const std::string setting = pause;
    // Only the first two colons divide the setting, so a command may hold more. "5:kill:TERM" has
    // them at 1 and 6, which gives 5, "kill" and "TERM".
    const std::size_t first = setting.find(':'), second = setting.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
      std::fprintf(stderr, "io_faults: IO_FAULTS_PAUSE is N:kill:SIGNAL or N:run:COMMAND\n");
      std::abort();
    }
    const long n = std::atol(setting.substr(0, first).c_str());
    const std::string how = setting.substr(first + 1, second - first - 1);
    const std::string what = setting.substr(second + 1);
    if (how == "kill") {
      const int signal = SignalNamed(what);
      // Captured by value, as the act runs long after this initialiser's locals are gone.
      PauseAt(n, [signal] { raise(signal); });
    } else {
      PauseAt(n, [what] { RunCommand(what); });
    }
  }
  return true;
}();

}  // namespace

// Without an Arm before it, or called twice, gives an empty list. Acts still set stay until the
// next Arm but do not run.
std::vector<Record> Disarm() {
  armed = false;
  std::vector<Record> made = records ? std::move(*records) : std::vector<Record>();
  delete records;
  records = nullptr;
  return made;
}

}  // namespace io_faults

using io_faults::Call;
using io_faults::Counts;
using io_faults::Next;
using io_faults::Returns;

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = io_faults::OpenMode(flags, args);
  va_end(args);
  // A failed call never reaches the C library, so no file is made or opened.
  if (Counts(Call::kOpen, AT_FDCWD, path, false, mode)) return -1;
  // mode is passed whatever the flags; the C library reads it only where a file may be created.
  return Returns(NEXT(open)(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = io_faults::OpenMode(flags, args);
  va_end(args);
  if (Counts(Call::kOpen, AT_FDCWD, path, false, mode)) return -1;
  return Returns(NEXT(open64)(path, flags, mode));
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = io_faults::OpenMode(flags, args);
  va_end(args);
  if (Counts(Call::kOpen, dir, path, false, mode)) return -1;
  return Returns(NEXT(openat)(dir, path, flags, mode));
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int mode = io_faults::OpenMode(flags, args);
  va_end(args);
  if (Counts(Call::kOpen, dir, path, false, mode)) return -1;
  return Returns(NEXT(openat64)(dir, path, flags, mode));
}

int stat(const char* path, struct stat* st) {
  if (Counts(Call::kStat, AT_FDCWD, path)) return -1;
  return Returns(NEXT(stat)(path, st));
}

int lstat(const char* path, struct stat* st) {
  if (Counts(Call::kStat, AT_FDCWD, path)) return -1;
  return Returns(NEXT(lstat)(path, st));
}

int fstat(int fd, struct stat* st) {
  if (Counts(Call::kStat, fd, nullptr)) return -1;
  return Returns(NEXT(fstat)(fd, st));
}

int fstatat(int dir, const char* path, struct stat* st, int flags) {
  if (Counts(Call::kStat, dir, path)) return -1;
  return Returns(NEXT(fstatat)(dir, path, st, flags));
}

int access(const char* path, int mode) {
  if (Counts(Call::kStat, AT_FDCWD, path)) return -1;
  return Returns(NEXT(access)(path, mode));
}

ssize_t readlink(const char* path, char* out, size_t size) {
  if (Counts(Call::kReadlink, AT_FDCWD, path)) return -1;
  return Returns(NEXT(readlink)(path, out, size));
}

ssize_t readlinkat(int dir, const char* path, char* out, size_t size) {
  if (Counts(Call::kReadlink, dir, path)) return -1;
  return Returns(NEXT(readlinkat)(dir, path, out, size));
}

ssize_t read(int fd, void* data, size_t count) {
  if (Counts(Call::kRead, fd, nullptr)) return -1;
  // The C library is not called, so the file's position does not move.
  if (io_faults::ShortNow()) return Returns(ssize_t{0});
  return Returns(NEXT(read)(fd, data, count));
}

ssize_t write(int fd, const void* data, size_t count) {
  // Judged on the full count at the current position, before any shortening. lseek is not hooked,
  // so asking does not shift the numbering.
  const bool reserved = io_faults::Reserved(fd, lseek(fd, 0, SEEK_CUR), count);
  if (Counts(Call::kWrite, fd, nullptr, reserved)) return -1;
  // 100 bytes become 50 and 3 become 1; a single byte is still written, so the caller always gets
  // forward.
  if (io_faults::ShortNow() && count > 1) count /= 2;
  return Returns(NEXT(write)(fd, data, count));
}

ssize_t pwrite(int fd, const void* data, size_t count, off_t offset) {
  if (Counts(Call::kWrite, fd, nullptr, io_faults::Reserved(fd, offset, count))) return -1;
  if (io_faults::ShortNow() && count > 1) count /= 2;
  return Returns(NEXT(pwrite)(fd, data, count, offset));
}

int fsync(int fd) {
  if (Counts(Call::kFsync, fd, nullptr)) return -1;
  return Returns(NEXT(fsync)(fd));
}

int syncfs(int fd) {
  if (Counts(Call::kSyncfs, fd, nullptr)) return -1;
  return Returns(NEXT(syncfs)(fd));
}

ssize_t fgetxattr(int fd, const char* name, void* value, size_t size) {
  // The attribute's name is recorded in the place of a path.
  if (Counts(Call::kXattr, fd, name)) return -1;
  return Returns(NEXT(fgetxattr)(fd, name, value, size));
}

int fsetxattr(int fd, const char* name, const void* value, size_t size, int flags) {
  if (Counts(Call::kXattr, fd, name)) return -1;
  return Returns(NEXT(fsetxattr)(fd, name, value, size, flags));
}

ssize_t flistxattr(int fd, char* names, size_t size) {
  if (Counts(Call::kXattr, fd, nullptr)) return -1;
  return Returns(NEXT(flistxattr)(fd, names, size));
}

int fremovexattr(int fd, const char* name) {
  if (Counts(Call::kXattr, fd, name)) return -1;
  return Returns(NEXT(fremovexattr)(fd, name));
}

int sync_file_range(int fd, off64_t offset, off64_t count, unsigned int flags) {
  if (Counts(Call::kSyncRange, fd, nullptr)) return -1;
  return Returns(NEXT(sync_file_range)(fd, offset, count, flags));
}

int fdatasync(int fd) {
  if (Counts(Call::kFsync, fd, nullptr)) return -1;
  return Returns(NEXT(fdatasync)(fd));
}

int close(int fd) {
  // Done armed or not, and even if the close is to fail: the number is soon given to another file,
  // whose writes would otherwise pass for reserved.
  if (io_faults::reservations != nullptr) io_faults::reservations->erase(fd);
  if (Counts(Call::kClose, fd, nullptr)) {
    // The real close may set errno itself, so the chosen error is put back after it.
    const int error = errno;
    NEXT(close)(fd);  // Linux releases the descriptor whatever close reports
    errno = error;
    return -1;
  }
  return Returns(NEXT(close)(fd));
}

int fchmod(int fd, mode_t mode) {
  if (Counts(Call::kChmod, fd, nullptr)) return -1;
  return Returns(NEXT(fchmod)(fd, mode));
}

int fchown(int fd, uid_t owner, gid_t group) {
  if (Counts(Call::kChown, fd, nullptr)) return -1;
  return Returns(NEXT(fchown)(fd, owner, group));
}

int rename(const char* from, const char* to) {
  // The record holds the target; the source is not kept.
  if (Counts(Call::kRename, AT_FDCWD, to)) return -1;
  return Returns(NEXT(rename)(from, to));
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (Counts(Call::kRename, to_dir, to)) return -1;
  return Returns(NEXT(renameat)(from_dir, from, to_dir, to));
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (Counts(Call::kRename, to_dir, to)) return -1;
  // Checked after counting, so the refusal is recorded as a failed call. A call without flags goes
  // through.
  if (flags != 0 && io_faults::rename_flags_error != 0) {
    errno = io_faults::rename_flags_error;
    return Returns(-1);
  }
  return Returns(NEXT(renameat2)(from_dir, from, to_dir, to, flags));
}

int unlink(const char* path) {
  if (Counts(Call::kUnlink, AT_FDCWD, path)) return -1;
  return Returns(NEXT(unlink)(path));
}

int unlinkat(int dir, const char* path, int flags) {
  if (Counts(Call::kUnlink, dir, path)) return -1;
  return Returns(NEXT(unlinkat)(dir, path, flags));
}

int ftruncate(int fd, off_t length) {
  if (Counts(Call::kTruncate, fd, nullptr)) return -1;
  return Returns(NEXT(ftruncate)(fd, length));
}

// Room reserved with FALLOC_FL_KEEP_SIZE, as posix_fallocate reserves it.
int fallocate(int fd, int mode, off_t offset, off_t length) {
  if (Counts(Call::kFallocate, fd, nullptr)) return -1;
  if (io_faults::reserve_error >= 0 && (mode & FALLOC_FL_KEEP_SIZE) != 0) {
    errno = EOPNOTSUPP;
    return Returns(-1);
  }
  const int result = NEXT(fallocate)(fd, mode, offset, length);
  // Only a reservation that succeeded is noted, and it replaces the earlier end for this
  // descriptor.
  if (result == 0) {
    if (io_faults::reservations == nullptr) io_faults::reservations = new std::map<int, off_t>;
    (*io_faults::reservations)[fd] = offset + length;
  }
  return Returns(result);
}

// posix_fallocate reports its error as its result, not in errno.
int posix_fallocate(int fd, off_t offset, off_t length) {
  // Counts left the chosen error in errno; here it has to be the result.
  if (Counts(Call::kFallocate, fd, nullptr)) return errno;
  if (io_faults::reserve_error > 0) {
    struct stat state;
    // Fails with the file already grown halfway, so the caller has a size to put back: at 1000
    // bytes, asked to reach 5000, it is left at 3000. The calls through NEXT are not counted.
    if (NEXT(fstat)(fd, &state) == 0 && offset + length > state.st_size) {
      NEXT(ftruncate)(fd, state.st_size + (offset + length - state.st_size) / 2);
    }
    errno = io_faults::reserve_error;
    Returns(-1);
    return io_faults::reserve_error;
  }
  const int error = NEXT(posix_fallocate)(fd, offset, length);
  if (error == 0) {
    if (io_faults::reservations == nullptr) io_faults::reservations = new std::map<int, off_t>;
    (*io_faults::reservations)[fd] = offset + length;
  }
  // Returns takes only a negative value for failure, so a positive error is noted as -1 and then
  // handed to the caller itself.
  return Returns(error == 0 ? 0 : -1) == 0 ? 0 : error;
}

// Not counted: the rules that FailLocks and LockAsNfsDoes set, armed or not.
int flock(int fd, int operation) {
  if (io_faults::lock_error != 0) {
    errno = io_faults::lock_error;
    return -1;
  }
  // NFS carries flock out as a byte-range lock, which needs a descriptor open for writing to be
  // exclusive. LOCK_EX on a read-only one gets EBADF, while LOCK_SH goes through.
  if (io_faults::nfs_locks && (operation & LOCK_EX) != 0 &&
      (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY) {
    errno = EBADF;
    return -1;
  }
  return NEXT(flock)(fd, operation);
}

}  // extern "C"

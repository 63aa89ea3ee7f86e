// A shared library that stands between the node file code and the C library
// and makes one chosen file system call fail. Linked into a test, it comes
// before the C library in the search order, so the library's calls of open,
// write, rename and the rest reach it first.
//
// Preloaded into a program (LD_PRELOAD), such as the tool, it is driven by
// its environment from the program's start:
// - IO_FAULTS_RECORD=FILE writes the calls made, one a line, to FILE when
//   the program exits: N (from 1), the call, the descriptor and the path,
//   separated by tabs;
// - IO_FAULTS_FAIL=N:ERRNO makes call N fail with the error numbered ERRNO;
// - IO_FAULTS_SHORT=N makes call N short (Fault::kShort);
// - IO_FAULTS_PAUSE=N:kill:SIGNAL raises SIGNAL (INT, TERM, HUP, QUIT)
//   just before call N, as a user's key or another program would send it;
// - IO_FAULTS_PAUSE=N:run:COMMAND runs COMMAND with /bin/sh just before
//   call N, and waits for it, as another program acting at that moment;
// - IO_FAULTS_RESERVE=ERRNO reserves room as ReserveWithoutKeepSize(ERRNO).

#ifndef ORNAVEL_TESTS_FAULTS_IO_FAULTS_H_
#define ORNAVEL_TESTS_FAULTS_IO_FAULTS_H_

#include <functional>
#include <string>
#include <vector>

namespace io_faults {

enum class Call {
  kOpen,      // open, openat
  kStat,      // stat, lstat, fstat, fstatat, access
  kReadlink,  // readlink, readlinkat
  kRead,      // read
  kWrite,     // write, pwrite
  kFsync,     // fsync, fdatasync
  kSyncfs,    // syncfs: the whole file system
  kSyncRange, // sync_file_range
  kClose,
  kChmod,      // fchmod
  kChown,      // fchown
  kRename,     // rename, renameat, renameat2
  kUnlink,     // unlink, unlinkat
  kTruncate,   // ftruncate
  kFallocate,  // fallocate, posix_fallocate
  kXattr,      // fgetxattr, fsetxattr, flistxattr, fremovexattr
};

const char* NameOf(Call call);

// One call made while counting.
struct Record {
  Call call;
  int fd;            // the descriptor it worked on, or the directory's for *at
  std::string path;  // the name it was given, if any
  bool reserved;     // a write within room that posix_fallocate reserved
  int result;        // what the caller got: -1 for an error
  long returned;     // what the call returned: the descriptor of an open
  unsigned mode;     // the mode an open creates a file with
};

// What happens to the call counted as number n (from 1).
enum class Fault {
  kFail,   // fails with the error given; close still releases the descriptor
  kShort,  // a write writes half of what it was asked, at least one byte; a
           // read reads nothing, as at the end of the file, before it
};

// Starts counting calls afresh. Call n fails as told; n = 0 fails none.
void Arm(long n, Fault fault = Fault::kFail, int error = 0);

// After Arm, makes the nth call (from 1) of one kind fail with error too,
// so that a save meets several faults at once. The next Arm forgets it.
void AlsoFail(Call call, int nth, int error);

// Starts counting calls afresh, and makes every call of one kind fail.
void FailEvery(Call call, int error);

// After Arm, runs act just before the call counted as number n (from 1) is
// made, as another program might act at that moment; its own calls are not
// counted. The next Arm forgets it.
void PauseAt(long n, std::function<void()> act);

// After Arm, runs act just before every call of one kind, as another
// program that acts each time might; its own calls are not counted. The
// next Arm forgets it.
void PauseBefore(Call call, std::function<void()> act);

// Makes every renameat2 that is given flags fail with error, armed or not,
// as a file system or a kernel without them does (EINVAL, ENOSYS); 0 stops.
void RefuseRenameFlags(int error);

// Reserves room as a file system without FALLOC_FL_KEEP_SIZE does, armed
// or not: fallocate with it fails EOPNOTSUPP; and with error, every
// posix_fallocate grows the file halfway to the end asked for, then fails
// with error (ENOSPC: the disk filled while it grew). A negative error
// stops; 0 refuses the flag alone. In a preloaded program:
// IO_FAULTS_RESERVE=ERRNO.
void ReserveWithoutKeepSize(int error);

// Makes every flock fail with error, armed or not (ENOLCK: a file system
// that takes no locks); 0 stops.
void FailLocks(int error);

// Refuses an exclusive flock on a descriptor open only for reading, with
// EBADF, armed or not, as an NFS client does (it emulates flock with a
// byte-range lock, which needs the file open for writing); false stops it.
void LockAsNfsDoes(bool on);

// Stops counting; the calls made since Arm, in order.
std::vector<Record> Disarm();

}  // namespace io_faults

#endif  // ORNAVEL_TESTS_FAULTS_IO_FAULTS_H_

// What the tool needs of a POSIX system beyond what the library offers.

#include "system.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lock_wait.h"
#include "platform/platform.h"
#include "status.h"

namespace ornavel::tool {
namespace {

std::string Why(int error) { return std::strerror(error); }

}  // namespace

namespace {

// Takes the flock on fd, waiting for another run's as wait says.
void Lock(int fd, int how, const std::string& path, bool wait) {
  int locked = ::flock(fd, how | LOCK_NB);
  for (int waited = 0; wait && locked != 0 && errno == EWOULDBLOCK && waited < kQuietWaitMs;
       waited += 50) {
    ::usleep(50 * 1000);
    locked = ::flock(fd, how | LOCK_NB);
  }
  if (locked != 0 && errno == EWOULDBLOCK) {
    Held(path, wait);
    do {
      locked = ::flock(fd, how);
    } while (locked != 0 && errno == EINTR);
  }
  if (locked != 0) throw Failure(kFileError, "cannot lock " + path + ": " + Why(errno));
}

// Opens the file at path to lock it; -1 if it cannot be opened. For a
// change, for reading and writing, since an NFS client takes an exclusive
// flock only on a file open for writing; for reading where writing is
// refused, or for a reader; and for writing alone where it may not be read.
// Never waits for a pipe's other end.
int OpenToLock(const std::string& path, FileLock::Mode mode) {
  constexpr int kFlags = O_NONBLOCK | O_CLOEXEC;
  if (mode == FileLock::Mode::kChange) {
    const int fd = ::open(path.c_str(), O_RDWR | kFlags);
    if (fd >= 0 || (errno != EACCES && errno != EPERM && errno != EROFS && errno != EISDIR &&
                    errno != ETXTBSY)) {
      return fd;
    }
  }
  const int fd = ::open(path.c_str(), O_RDONLY | kFlags);
  if (fd >= 0 || errno != EACCES) return fd;
  return ::open(path.c_str(), O_WRONLY | kFlags);
}

// Removes the empty file made at path to lock it, opened as fd, if path
// still leads to it and nothing was written to it. Safe in a signal
// handler.
void RemoveMade(const char* path, int fd) {
  struct stat made, now;
  if (::fstat(fd, &made) == 0 && ::stat(path, &now) == 0 && now.st_dev == made.st_dev &&
      now.st_ino == made.st_ino && now.st_size == 0) {
    ::unlink(path);
  }
}

struct Interrupt {
  int signal;
  const char* name;
};
constexpr Interrupt kInterrupts[] = {
    {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};

sigset_t Interrupts() {
  sigset_t set;
  sigemptyset(&set);
  for (const Interrupt& interrupt : kInterrupts) sigaddset(&set, interrupt.signal);
  return set;
}

// The empty file made for a change's lock, while it may still be empty, for
// the handler to remove.
std::atomic<const char*> made_path{nullptr};
std::atomic<int> made_fd{-1};

void Register(const char* path, int fd) {
  made_fd.store(fd);
  made_path.store(path);
}

void Unregister() {
  made_path.store(nullptr);
  made_fd.store(-1);
}

// Removes the lock's file, then lets the signal do what it does by default:
// once this returns, the run ends as the signal asks (its status 128 + n).
void OnInterrupt(int signal) {
  const int saved = errno;
  const char* path = made_path.load();
  const int fd = made_fd.load();
  if (path != nullptr && fd >= 0) RemoveMade(path, fd);
  struct sigaction fallback = {};
  fallback.sa_handler = SIG_DFL;
  ::sigaction(signal, &fallback, nullptr);
  ::raise(signal);  // blocked until this returns
  errno = saved;
}

}  // namespace

// A save replaces the file with a new one: a run that waited for the old
// file's lock finds that the path now leads elsewhere, and locks again.
FileLock::FileLock(const std::string& path, Mode mode, bool wait) : path_(path) {
  for (;;) {
    int fd = OpenToLock(path, mode);
    bool made = false;
    if (fd < 0 && platform::IsAbsent(platform::Status{platform::Step::kOpen, errno})) {
      if (mode == Mode::kRead) return;  // nothing to read: nothing to lock
      // Made as fopen "w" would make it; through a dangling link, at its target.
      fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      made = fd >= 0;
      if (made) Register(path_.c_str(), fd);
    }
    // A file that cannot be opened at all is not locked: reading or saving
    // it says why.
    if (fd < 0) return;
    try {
      Lock(fd, mode == Mode::kRead ? LOCK_SH : LOCK_EX, path, wait);
    } catch (...) {
      // The file made to be locked does not stay behind a failure.
      if (made) {
        Unregister();
        RemoveMade(path.c_str(), fd);
      }
      ::close(fd);
      throw;
    }
    struct stat locked, now;
    if (::fstat(fd, &locked) == 0 && ::stat(path.c_str(), &now) == 0 &&
        locked.st_dev == now.st_dev && locked.st_ino == now.st_ino) {
      handle_ = fd;
      made_ = made;
      return;
    }
    if (made) Unregister();
    ::close(fd);
  }
}

// The empty file made for the lock goes again if nothing took its place,
// before the lock is let go, so that a run waiting for it finds it gone.
FileLock::~FileLock() {
  if (handle_ < 0) return;
  if (made_) {
    Unregister();
    RemoveMade(path_.c_str(), static_cast<int>(handle_));
  }
  ::close(static_cast<int>(handle_));
}

void HandleInterrupts() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  action.sa_mask = Interrupts();  // one at a time
  for (const Interrupt& interrupt : kInterrupts) {
    struct sigaction before;
    // A signal that the caller had ignored (nohup, a background job) stays
    // ignored.
    if (::sigaction(interrupt.signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) {
      continue;
    }
    ::sigaction(interrupt.signal, &action, nullptr);
  }
}

HeldInterrupts::HeldInterrupts() {
  static_assert(sizeof saved_ >= sizeof(sigset_t), "room for a signal mask");
  const sigset_t held = Interrupts();
  ::sigprocmask(SIG_BLOCK, &held, reinterpret_cast<sigset_t*>(saved_));
}

HeldInterrupts::~HeldInterrupts() {
  if (!stay_) ::sigprocmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(saved_), nullptr);
}

const char* HeldInterrupt() {
  sigset_t pending;
  if (::sigpending(&pending) != 0) return nullptr;
  for (const Interrupt& interrupt : kInterrupts) {
    if (sigismember(&pending, interrupt.signal) == 1) return interrupt.name;
  }
  return nullptr;
}

std::string MakeTempDirectory(const char* purpose) {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  std::string path = base + "/ornavel-" + purpose + "-XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) {
    throw Failure(kFileError, "cannot make a new directory in " + base + ": " + Why(errno));
  }
  return path;
}

const char* DefaultEditor() { return "vi"; }

int RunEditor(const std::string& editor, const std::string& file) {
  // This run leaves Ctrl-C and SIGQUIT to the editor while it waits; the
  // editor starts with every signal as the system has it, and none blocked.
  struct sigaction ignore = {}, old_int, old_quit;
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGINT, &ignore, &old_int);
  ::sigaction(SIGQUIT, &ignore, &old_quit);
  posix_spawnattr_t attributes;
  ::posix_spawnattr_init(&attributes);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (const Interrupt& interrupt : kInterrupts) sigaddset(&defaults, interrupt.signal);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  const std::string script = editor + " \"$@\"";
  const char* const argv[] = {"sh", "-c", script.c_str(), editor.c_str(), file.c_str(), nullptr};
  pid_t child = -1;
  const int failed = ::posix_spawn(&child, "/bin/sh", nullptr, &attributes,
                                   const_cast<char* const*>(argv), environ);
  ::posix_spawnattr_destroy(&attributes);
  int status = 0;
  if (failed == 0) {
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ::sigaction(SIGINT, &old_int, nullptr);
  ::sigaction(SIGQUIT, &old_quit, nullptr);
  if (failed != 0) throw Failure(kFileError, "cannot start the editor: " + Why(failed));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

const char* EndOfInputKeys() { return "Ctrl-D"; }

// A control byte cannot stand in single quotes as it is (a message shows it
// escaped, and a terminal may act on it): it goes into $'...', which bash,
// zsh and ksh read back, as ls shows such names: 'tab'$'\t''dir'. A quote
// stands outside the quotes, as \'.
std::string ShellWord(const std::string& word) {
  constexpr char kPlain[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./:@%+=,";
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string::npos) return word;
  if (word.empty()) return "''";
  std::string quoted;
  enum Quotes { kNone, kPlainQuotes, kEscapes } open = kNone;
  const auto into = [&](Quotes quotes) {
    if (open == quotes) return;
    if (open != kNone) quoted += '\'';
    if (quotes != kNone) quoted += quotes == kEscapes ? "$'" : "'";
    open = quotes;
  };
  for (const char c : word) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\'') {
      into(kNone);
      quoted += "\\'";
    } else if (byte >= 0x20 && byte != 0x7f) {
      into(kPlainQuotes);
      quoted += c;
    } else {
      into(kEscapes);
      if (c == '\t') {
        quoted += "\\t";
      } else if (c == '\n') {
        quoted += "\\n";
      } else if (c == '\r') {
        quoted += "\\r";
      } else {
        char octal[5];
        std::snprintf(octal, sizeof octal, "\\%03o", byte);
        quoted += octal;
      }
    }
  }
  into(kNone);
  return quoted;
}

std::string CodePageToUtf8(const std::string& text) { return text; }

bool NodeTextIsUtf8() { return true; }

bool IsSeparator(char c) { return c == '/'; }

// Devices lie under /dev, which the callers look at themselves.
bool IsDeviceName(const std::string&) { return false; }

const char* NodeTextEncoding() { return "ASCII or UTF-8"; }

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

void IgnoreFileSizeLimit() { std::signal(SIGXFSZ, SIG_IGN); }

// A message that no one reads ends nothing: standard error is written with
// SIGPIPE ignored (a reader of standard output that leaves still ends the
// run, as a pipe's reader expects).
int WriteAll(std::FILE* stream, std::string_view bytes) {
  const int fd = ::fileno(stream);
  struct sigaction ignore = {}, before;
  ignore.sa_handler = SIG_IGN;
  const bool quiet = stream == stderr && ::sigaction(SIGPIPE, &ignore, &before) == 0;
  int error = 0;
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  if (quiet) ::sigaction(SIGPIPE, &before, nullptr);
  return error;
}

void SetBinary(std::FILE*) {}

}  // namespace ornavel::tool

#include "system.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/platform.h"
#include "shown_text.h"
#include "status.h"

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <sddl.h>
#include <io.h>

#include <random>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#endif

namespace ornavel::tool {
namespace {

// How long a run waits for another's lock before it says that it waits.
constexpr int kQuietWaitMs = 1000;

// Says that another run holds the lock on path: on stderr before waiting
// for it, or as the failure when not to wait.
void Held(const std::string& path, bool wait) {
  const std::string held = "another run of ornavel is using " + path;
  if (!wait) throw Failure(kFileError, held + "; --no-wait does not wait for it");
  std::fprintf(stderr, "ornavel: %s; waiting for it to end\n", ControlsEscaped(held).c_str());
}

}  // namespace

#ifdef _WIN32
namespace {

// Paths compare without regard to case (of A to Z, at least), and either
// slash separates; a name is kept short with a hash (FNV-1a).
unsigned long long PathHash(const std::string& path) {
  unsigned long long hash = 14695981039346656037ull;
  for (char c : path) {
    if (c == '/') c = '\\';
    if ('A' <= c && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  return hash;
}

// The name of the lock on the node file at path, in the global namespace,
// so that runs in other sessions take it too: from the file's final path,
// which every spelling of it and every link to it reach, or from its volume
// and file index where it has other names (hard links, which a save writes
// in place); where there is no file yet, from its directory's final path.
std::wstring LockName(const std::string& path) {
  wchar_t name[96];
  const platform::FileIdentity file = platform::Identify(path);
  if (file.known && file.links > 1) {
    swprintf(name, 96, L"Global\\ornavel-file-%016llx-%016llx",
             static_cast<unsigned long long>(file.volume),
             static_cast<unsigned long long>(file.index));
    return name;
  }
  std::string final_path = file.full_path;
  if (!file.known) {
    const std::size_t slash = path.find_last_of("\\/");
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    final_path = platform::Identify(dir).full_path + "\\" +
                 path.substr(slash == std::string::npos ? 0 : slash + 1);
  }
  swprintf(name, 96, L"Global\\ornavel-path-%016llx", PathHash(final_path));
  return name;
}

}  // namespace

// Windows locks no file for a reader while hosts write it: the lock is a
// mutex that every run of the tool on the file takes, readers too, one at
// a time. Any user may wait for it, so that runs in other logons take turns.
FileLock::FileLock(const std::string& path, Mode, bool wait) : path_(path) {
  SECURITY_ATTRIBUTES anyone = {sizeof anyone, nullptr, FALSE};
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // Everyone (WD) may wait for it and let it go: SYNCHRONIZE | MUTEX_MODIFY_STATE.
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;0x00100001;;;WD)",
                                                           SDDL_REVISION_1, &descriptor, nullptr)) {
    anyone.lpSecurityDescriptor = descriptor;
  }
  // Only what the DACL grants is asked for: CreateMutexW asks an existing
  // mutex for all access, which Windows refuses every run after the first.
  const HANDLE mutex =
      CreateMutexExW(&anyone, LockName(path).c_str(), 0, SYNCHRONIZE | MUTEX_MODIFY_STATE);
  const DWORD error = GetLastError();
  if (descriptor != nullptr) LocalFree(descriptor);
  if (mutex == nullptr) {
    if (error == ERROR_ACCESS_DENIED) {
      throw Failure(kFileError, "cannot lock " + path +
                                    ": another user's logon holds its lock, and lets no one "
                                    "else wait for it");
    }
    throw Failure(kFileError, "cannot lock " + path + ": error " + std::to_string(error));
  }
  // A mutex whose holder ended without letting it go is taken all the same:
  // the holder's store either took whole or left the old file.
  DWORD waited = WaitForSingleObject(mutex, wait ? kQuietWaitMs : 0);
  if (waited == WAIT_TIMEOUT) {
    try {
      Held(path, wait);
    } catch (...) {
      CloseHandle(mutex);
      throw;
    }
    waited = WaitForSingleObject(mutex, INFINITE);
  }
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(mutex);
    throw Failure(kFileError, "cannot lock " + path + ": error " + std::to_string(GetLastError()));
  }
  handle_ = reinterpret_cast<long long>(mutex);
}

FileLock::~FileLock() {
  const HANDLE mutex = reinterpret_cast<HANDLE>(handle_);
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

std::string MakeTempDirectory() {
  // CreateDirectory, under std::filesystem, fails where the name is taken.
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto made = base / ("ornavel-demo-" + std::to_string(random()));
    std::error_code error;
    if (std::filesystem::create_directory(made, error)) return made.string();
  }
  throw Failure(kFileError, "cannot make a directory in " + base.string());
}

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

std::string ShellWord(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\"&|<>^%()!;,") == std::string::npos) return word;
  return "\"" + word + "\"";
}

unsigned CodePage() { return GetACP(); }

const char* NodeTextEncoding() { return "in the system's ANSI code page"; }

bool ToCodePage(const wchar_t* wide, std::string* narrow) {
  // Best-fit mappings (é for e acute is exact, but ∞ for 8 is not) and
  // default characters ("?") are what make text change on the way.
  const DWORD flags = CodePage() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL lossy = FALSE;
  BOOL* lossy_out = CodePage() == CP_UTF8 ? nullptr : &lossy;
  const int size = WideCharToMultiByte(CP_ACP, flags, wide, -1, nullptr, 0, nullptr, lossy_out);
  if (size <= 0 || lossy) return false;
  narrow->assign(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, flags, wide, -1, narrow->data(), size, nullptr, nullptr);
  narrow->pop_back();  // the terminating NUL
  return true;
}

std::string CodePageToUtf8(const std::string& text) {
  if (text.empty()) return text;
  const int length = static_cast<int>(text.size());
  const int wide_size = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), wide_size);
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

void IgnoreBrokenPipe() {}  // Windows has no such signal

void IgnoreFileSizeLimit() {}

void SetBinary(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

#else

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
// still leads to it and nothing was written to it.
void RemoveMade(const std::string& path, int fd) {
  struct stat made, now;
  if (::fstat(fd, &made) == 0 && ::stat(path.c_str(), &now) == 0 &&
      now.st_dev == made.st_dev && now.st_ino == made.st_ino && now.st_size == 0) {
    ::unlink(path.c_str());
  }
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
    }
    // A file that cannot be opened at all is not locked: reading or saving
    // it says why.
    if (fd < 0) return;
    try {
      Lock(fd, mode == Mode::kRead ? LOCK_SH : LOCK_EX, path, wait);
    } catch (...) {
      // The file made to be locked does not stay behind a failure.
      if (made) RemoveMade(path, fd);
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
    ::close(fd);
  }
}

// The empty file made for the lock goes again if nothing took its place,
// before the lock is let go, so that a run waiting for it finds it gone.
FileLock::~FileLock() {
  if (handle_ < 0) return;
  if (made_) RemoveMade(path_, static_cast<int>(handle_));
  ::close(static_cast<int>(handle_));
}

std::string MakeTempDirectory() {
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string base = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  std::string path = base + "/ornavel-demo-XXXXXX";
  if (::mkdtemp(path.data()) == nullptr) {
    throw Failure(kFileError, "cannot make a new directory in " + base + ": " + Why(errno));
  }
  return path;
}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

std::string ShellWord(const std::string& word) {
  constexpr char kPlain[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-./:@%+=,";
  if (!word.empty() && word.find_first_not_of(kPlain) == std::string::npos) return word;
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string CodePageToUtf8(const std::string& text) { return text; }

const char* NodeTextEncoding() { return "ASCII or UTF-8"; }

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

void IgnoreFileSizeLimit() { std::signal(SIGXFSZ, SIG_IGN); }

void SetBinary(std::FILE*) {}

#endif

}  // namespace ornavel::tool

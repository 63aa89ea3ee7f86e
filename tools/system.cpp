#include "system.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "shown_text.h"
#include "status.h"

#ifdef _WIN32
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <random>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <csignal>
#endif

namespace ornavel::tool {
namespace {

// How long a run waits for another's lock before it says that it waits.
constexpr int kQuietWaitMs = 1000;

// Says that another run holds the lock on dir: on stderr before waiting for
// it, or as the failure when not to wait.
void Held(const std::string& dir, bool wait) {
  const std::string held = "another run of ornavel is changing " + dir;
  if (!wait) throw Failure(kFileError, held + "; --no-wait does not wait for it");
  std::fprintf(stderr, "ornavel: %s; waiting for it to end\n", ControlsEscaped(held).c_str());
}

}  // namespace

#ifdef _WIN32
namespace {

// The name of the lock on dir: from the identity of the directory itself
// (its volume's serial number and its file index), so that every spelling
// of it takes the same lock (case, slashes, short names, links, two names
// over a share); from its full path where that cannot be learned. In the
// global namespace, so that runs in other sessions take it too.
std::string LockName(const std::string& dir) {
  char name[96];
  const HANDLE handle = CreateFileA(dir.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE |
                                    FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  BY_HANDLE_FILE_INFORMATION identity;
  const bool known =
      handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &identity);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  if (known) {
    std::snprintf(name, sizeof name, "Global\\ornavel-directory-%08lx-%08lx%08lx",
                  identity.dwVolumeSerialNumber, identity.nFileIndexHigh, identity.nFileIndexLow);
    return name;
  }
  char full[32768];
  DWORD size = GetFullPathNameA(dir.c_str(), sizeof full, full, nullptr);
  if (size == 0 || size >= sizeof full) throw Failure(kFileError, "cannot lock " + dir);
  while (size > 3 && (full[size - 1] == '\\' || full[size - 1] == '/')) --size;
  // Paths compare without regard to case (of A to Z, at least), and either
  // slash separates; the name is kept short with a hash (FNV-1a).
  unsigned long long hash = 14695981039346656037ull;
  for (DWORD i = 0; i < size; ++i) {
    char c = full[i] == '/' ? '\\' : full[i];
    if ('A' <= c && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  }
  std::snprintf(name, sizeof name, "Global\\ornavel-directory-%016llx", hash);
  return name;
}

}  // namespace

// Windows cannot lock a directory itself: the lock is a mutex named after
// the directory, taken by every run of the tool on it.
DirectoryLock::DirectoryLock(const std::string& dir, bool wait) {
  const std::string name = LockName(dir);
  const HANDLE mutex = CreateMutexA(nullptr, FALSE, name.c_str());
  if (mutex == nullptr) throw Failure(kFileError, "cannot lock " + dir);
  // A mutex whose holder ended without letting it go is taken all the same:
  // the holder's store either took whole or left the old file.
  DWORD waited = WaitForSingleObject(mutex, wait ? kQuietWaitMs : 0);
  if (waited == WAIT_TIMEOUT) {
    try {
      Held(dir, wait);
    } catch (...) {
      CloseHandle(mutex);
      throw;
    }
    waited = WaitForSingleObject(mutex, INFINITE);
  }
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(mutex);
    throw Failure(kFileError, "cannot lock " + dir);
  }
  handle_ = reinterpret_cast<long long>(mutex);
}

DirectoryLock::~DirectoryLock() {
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

unsigned CodePage() { return GetACP(); }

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

DirectoryLock::DirectoryLock(const std::string& dir, bool wait) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw Failure(kFileError, "cannot lock " + dir + ": " + Why(errno));
  int locked = ::flock(fd, LOCK_EX | LOCK_NB);
  for (int waited = 0; wait && locked != 0 && errno == EWOULDBLOCK && waited < kQuietWaitMs;
       waited += 50) {
    ::usleep(50 * 1000);
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  }
  if (locked != 0 && errno == EWOULDBLOCK) {
    try {
      Held(dir, wait);
    } catch (...) {
      ::close(fd);
      throw;
    }
    do {
      locked = ::flock(fd, LOCK_EX);
    } while (locked != 0 && errno == EINTR);
  }
  if (locked != 0) {
    const int error = errno;
    ::close(fd);
    throw Failure(kFileError, "cannot lock " + dir + ": " + Why(error));
  }
  handle_ = fd;
}

// Closing the descriptor releases the lock.
DirectoryLock::~DirectoryLock() { ::close(static_cast<int>(handle_)); }

std::string MakeTempDirectory() {
  std::string path = (std::filesystem::temp_directory_path() / "ornavel-demo-XXXXXX").string();
  if (::mkdtemp(path.data()) == nullptr) {
    throw Failure(kFileError, "cannot make a directory like " + path + ": " + Why(errno));
  }
  return path;
}

bool IsTerminal(std::FILE* stream) { return ::isatty(::fileno(stream)) != 0; }

std::string CodePageToUtf8(const std::string& text) { return text; }

void IgnoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

void IgnoreFileSizeLimit() { std::signal(SIGXFSZ, SIG_IGN); }

void SetBinary(std::FILE*) {}

#endif

}  // namespace ornavel::tool

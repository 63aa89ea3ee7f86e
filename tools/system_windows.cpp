// What the tool needs of Windows beyond what the library offers.

#include "system.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cwchar>
#include <filesystem>
#include <random>
#include <string>

#include "lock_wait.h"
#include "platform/platform.h"
#include "status.h"

namespace ornavel::tool {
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
  if (file.known && file.names > 1) {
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

// text, in the code page of the char* interface, as UTF-16.
std::wstring FromCodePage(const std::string& text) {
  const int length = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), size);
  return wide;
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

namespace {

// Whether interrupts are held: not, while a save acts on the file, or
// from a save that changed the disk until the run ends.
enum class Holding { kNo, kWhileSaving, kUntilTheEnd };
std::atomic<Holding> holding{Holding::kNo};
std::atomic<DWORD> held_event{~DWORD{0}};

// Whether an editor runs: Ctrl-C and Ctrl-Break are then its own.
std::atomic<bool> editing{false};

// Runs on a thread of its own. Ctrl-C and Ctrl-Break that come while held
// wait; the console closing, a logoff or a shutdown end the process once
// this returns, so it returns once the save has ended.
BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (editing.load() && (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)) return TRUE;
  if (holding.load() == Holding::kNo) return FALSE;  // ends the run at once
  held_event.store(event);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  while (holding.load() == Holding::kWhileSaving) Sleep(10);
  return FALSE;
}

}  // namespace

// Windows makes no file for a lock: there is nothing to remove first.
void HandleInterrupts() { SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

HeldInterrupts::HeldInterrupts() { holding.store(Holding::kWhileSaving); }

// An interrupt that came while the save acted, and that the disk's change
// does not outweigh, ends the run as Ctrl-C does.
HeldInterrupts::~HeldInterrupts() {
  if (stay_) {
    holding.store(Holding::kUntilTheEnd);
    return;
  }
  holding.store(Holding::kNo);
  if (held_event.load() != ~DWORD{0}) ExitProcess(STATUS_CONTROL_C_EXIT);
}

const char* HeldInterrupt() {
  switch (held_event.load()) {
    case CTRL_C_EVENT: return "Ctrl-C";
    case CTRL_BREAK_EVENT: return "Ctrl-Break";
    case ~DWORD{0}: return nullptr;
    default: return "the console's closing";
  }
}

std::string MakeTempDirectory(const char* purpose) {
  // CreateDirectory, under std::filesystem, fails where the name is taken.
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto made =
        base / (std::string("ornavel-") + purpose + "-" + std::to_string(random()));
    std::error_code error;
    if (std::filesystem::create_directory(made, error)) return made.string();
  }
  throw Failure(kFileError, "cannot make a directory in " + base.string());
}

const char* DefaultEditor() { return "notepad"; }

int RunEditor(const std::string& editor, const std::string& file) {
  std::wstring line = FromCodePage(editor + " \"" + file + "\"");
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process = {};
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &process)) {
    throw Failure(kFileError, "cannot start the editor: error " + std::to_string(GetLastError()));
  }
  editing.store(true);
  WaitForSingleObject(process.hProcess, INFINITE);
  editing.store(false);
  DWORD status = 1;
  GetExitCodeProcess(process.hProcess, &status);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return static_cast<int>(status);
}

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

const char* EndOfInputKeys() { return "Ctrl-Z and Enter"; }

std::string ShellWord(const std::string& word) {
  if (!word.empty() && word.find_first_of(" \t\"&|<>^%()!;,") == std::string::npos) return word;
  return "\"" + word + "\"";
}

const char* NodeTextEncoding() { return "in the system's ANSI code page"; }

bool NodeTextIsUtf8() { return false; }

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsDeviceName(const std::string& path) {
  if (path.rfind("\\\\.\\", 0) == 0) return true;
  // Windows takes a device name whatever follows its first dot: NUL.a.b is NUL.
  std::string name = std::filesystem::path(path).filename().string();
  name = name.substr(0, name.find('.'));
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* device : {"NUL", "CON", "PRN", "AUX", "CONIN$", "CONOUT$"}) {
    if (name == device) return true;
  }
  return name.size() == 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) &&
         name[3] >= '1' && name[3] <= '9';
}

std::string CodePageToUtf8(const std::string& text) {
  if (text.empty()) return text;
  const std::wstring wide = FromCodePage(text);
  const int wide_size = static_cast<int>(wide.size());
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_size, utf8.data(), size, nullptr, nullptr);
  return utf8;
}

void IgnoreBrokenPipe() {}  // Windows has no such signal

void IgnoreFileSizeLimit() {}

// Through the C runtime's descriptor, which keeps its text mode. The runtime
// calls a pipe whose reader has left EINVAL; the system's error tells it
// (Windows says ERROR_NO_DATA, Wine ERROR_PIPE_NOT_CONNECTED), and it is
// EPIPE here, as on POSIX.
int WriteAll(std::FILE* stream, std::string_view bytes) {
  const int fd = _fileno(stream);
  while (!bytes.empty()) {
    const unsigned chunk = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30));
    const int n = _write(fd, bytes.data(), chunk);
    if (n < 0) {
      const DWORD why = GetLastError();
      if (why == ERROR_NO_DATA || why == ERROR_BROKEN_PIPE || why == ERROR_PIPE_NOT_CONNECTED) {
        return EPIPE;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : EIO;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

void SetBinary(std::FILE* stream) { _setmode(_fileno(stream), _O_BINARY); }

}  // namespace ornavel::tool

// What the MSVC-ABI hosts need without a C runtime: the few kernel32
// functions they call, declared here, and small helpers to check results,
// print them and handle files.
//
// The hosts are built with clang for x86_64-pc-windows-msvc, freestanding,
// and linked with lld-link: no MSVC, no Windows SDK, no C runtime.

#ifndef ORNAVEL_TESTS_MSVC_HOST_SUPPORT_H_
#define ORNAVEL_TESTS_MSVC_HOST_SUPPORT_H_

using Size = decltype(sizeof 0);
using Dword = unsigned long;
using Handle = void*;

extern "C" {
__declspec(dllimport) Handle GetStdHandle(Dword which);
__declspec(dllimport) int WriteFile(Handle file, const void* data, Dword size, Dword* written,
                                    void* overlapped);
__declspec(dllimport) int ReadFile(Handle file, void* data, Dword size, Dword* read,
                                   void* overlapped);
__declspec(dllimport) Handle CreateFileA(const char* path, Dword access, Dword share,
                                         void* security, Dword disposition, Dword flags,
                                         Handle model);
__declspec(dllimport) int CloseHandle(Handle handle);
__declspec(dllimport) int DeleteFileA(const char* path);
__declspec(dllimport) int CreateDirectoryA(const char* path, void* security);
__declspec(dllimport) int RemoveDirectoryA(const char* path);
__declspec(dllimport) Dword GetTempPathA(Dword size, char* path);
__declspec(dllimport) Dword GetCurrentProcessId();
__declspec(dllimport) Dword GetTickCount();
__declspec(dllimport) Handle LoadLibraryA(const char* name);
__declspec(dllimport) void* GetProcAddress(Handle module, const char* name);
[[noreturn]] __declspec(dllimport) void ExitProcess(unsigned code);

// What the compiler may call for copies and fills of its own.
void* memset(void* dest, int value, Size size);
void* memcpy(void* dest, const void* src, Size size);
}

namespace host {

inline Size Length(const char* text) {
  Size n = 0;
  while (text[n] != '\0') ++n;
  return n;
}

inline bool Same(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (*a != *b) return false;
    if (*a == '\0') return true;
  }
}

inline void Print(const char* text) {
  Dword written;
  WriteFile(GetStdHandle(static_cast<Dword>(-11)), text, static_cast<Dword>(Length(text)),
            &written, nullptr);
}

inline void PrintNumber(unsigned long n) {
  char digits[24];
  char* p = digits + sizeof digits;
  *--p = '\0';
  do {
    *--p = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
  Print(p);
}

inline int failures = 0;
inline int checks = 0;

// Counts a check; a failed one is printed with its line.
inline void Check(bool ok, const char* what, int line) {
  ++checks;
  if (ok) return;
  ++failures;
  Print("FAILED line ");
  PrintNumber(static_cast<unsigned long>(line));
  Print(": ");
  Print(what);
  Print("\n");
}

#define HOST_CHECK(condition) ::host::Check((condition), #condition, __LINE__)

// Ends the host: exit 0 only when every check passed.
[[noreturn]] inline void Finish(const char* name) {
  Print(name);
  Print(failures == 0 ? ": all " : ": FAILED, ");
  PrintNumber(static_cast<unsigned long>(failures == 0 ? checks : failures));
  Print(failures == 0 ? " checks passed\n" : " checks failed\n");
  ExitProcess(failures == 0 ? 0 : 1);
}

// Appends src to the text in dest, which has room for it.
inline void Append(char* dest, const char* src) {
  dest += Length(dest);
  while ((*dest++ = *src++) != '\0') {
  }
}

constexpr Dword kGenericRead = 0x80000000, kGenericWrite = 0x40000000;
constexpr Dword kCreateAlways = 2, kOpenExisting = 3;
inline Handle const kInvalidHandle = reinterpret_cast<Handle>(-1);

// Writes size bytes as the whole content of the file at path.
inline bool WriteWhole(const char* path, const char* bytes, Size size) {
  Handle file = CreateFileA(path, kGenericWrite, 0, nullptr, kCreateAlways, 0x80, nullptr);
  if (file == kInvalidHandle) return false;
  Dword written = 0;
  const bool ok = WriteFile(file, bytes, static_cast<Dword>(size), &written, nullptr) &&
                  written == size;
  CloseHandle(file);
  return ok;
}

// Reads up to room - 1 bytes of the file at path and a NUL into out; the
// number of bytes read, or -1 if the file cannot be opened.
inline long ReadWhole(const char* path, char* out, Size room) {
  Handle file = CreateFileA(path, kGenericRead, 1, nullptr, kOpenExisting, 0x80, nullptr);
  if (file == kInvalidHandle) return -1;
  Size used = 0;
  Dword n = 0;
  while (used + 1 < room &&
         ReadFile(file, out + used, static_cast<Dword>(room - 1 - used), &n, nullptr) && n > 0) {
    used += n;
  }
  out[used] = '\0';
  CloseHandle(file);
  return static_cast<long>(used);
}

// Makes a new directory under the temporary folder and writes its path to
// out (room for 300 bytes).
inline bool MakeTempDir(char* out, const char* tag) {
  if (GetTempPathA(200, out) == 0) return false;
  Append(out, tag);
  char number[24];
  char* p = number + sizeof number;
  *--p = '\0';
  for (unsigned long n = GetCurrentProcessId() * 100003ul + GetTickCount(); n != 0; n /= 16) {
    *--p = "0123456789abcdef"[n % 16];
  }
  Append(out, p);
  return CreateDirectoryA(out, nullptr) != 0;
}

}  // namespace host

#endif  // ORNAVEL_TESTS_MSVC_HOST_SUPPORT_H_

// Windows platform: files through handles, with paths in the code page of
// the C runtime's narrow functions; GUIDs from COM, which the library never
// initialises itself.

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <aclapi.h>
#include <objbase.h>

#include <errno.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "platform/platform.h"
#include "platform/platform_testing.h"

namespace ornavel::platform {
namespace {

// The working buffer that the GUID's wide text is converted into.
constexpr std::size_t kGuidBufferSize = 256;

GuidSource guid_source = nullptr;
bool empty_rendering = false;

HRESULT NewGuid(GUID* guid) {
  if (guid_source == nullptr) return CoCreateGuid(guid);
  unsigned char bytes[16];
  if (!guid_source(bytes)) return E_FAIL;
  memcpy(guid, bytes, sizeof bytes);
  return S_OK;
}

struct TaskMemFree {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

struct LocalMemory {
  void operator()(void* memory) const { LocalFree(memory); }
};

// The status of a step whose system call just failed.
Status Failed(const char* step) { return Status{step, static_cast<int>(GetLastError())}; }

constexpr DWORD kDirectoryNotSupported = 336;  // ERROR_DIRECTORY_NOT_SUPPORTED

// The status of an open of path as a file that just failed. A directory
// refuses it as "access denied"; it is said to be a directory instead.
Status OpenFailed(const std::wstring& path) {
  const DWORD error = GetLastError();
  const DWORD attributes = GetFileAttributesW(path.c_str());
  const bool directory =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const DWORD reported = error == ERROR_ACCESS_DENIED && directory ? kDirectoryNotSupported : error;
  return Status{"open", static_cast<int>(reported)};
}

class Handle {
 public:
  explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) : handle_(handle) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }
  void Reset(HANDLE handle) {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = handle;
  }
  // Closes now, so that a failure to close can be reported.
  bool Close() {
    const HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return CloseHandle(handle) != 0;
  }

 private:
  HANDLE handle_;
};

// A path in the code page that the C runtime's narrow functions use.
std::wstring Wide(const std::string& path) {
  const UINT code_page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const int size = MultiByteToWideChar(code_page, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(size > 0 ? size : 1, L'\0');
  MultiByteToWideChar(code_page, 0, path.c_str(), -1, wide.data(), size);
  wide.resize(wide.size() - 1);
  return wide;
}

// The path of a file, in the \\?\ form of its full path where that is long:
// the system refuses paths of MAX_PATH characters or more in any other form,
// and the new file's name beside dispid.dat is 8 characters longer than it.
std::wstring FilePath(const std::string& path) {
  constexpr std::size_t kLongest = MAX_PATH - 12;  // room for ".", ".XXXXXX" and more
  std::wstring wide = Wide(path);
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  const DWORD length = size == 0 ? 0 : GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (length < kLongest || length >= size) return wide;
  full.resize(length);
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
  return L"\\\\?\\" + full;
}

// What a write learns of the file it is to replace.
struct OldFile {
  bool exists = false;
  std::wstring path;
  BY_HANDLE_FILE_INFORMATION state = {};
  // Its DACL, where it could be read, and whether it takes nothing from the
  // directory's.
  std::unique_ptr<void, LocalMemory> security;
  ACL* dacl = nullptr;
  bool dacl_protected = false;
};

// The new file beside the old one. Removed when it goes, unless it has
// taken the old file's place: no failure, and no exception, leaves it.
struct NewFile {
  std::wstring path;
  Handle file;
  bool placed = false;

  ~NewFile() {
    if (path.empty() || placed) return;
    file.Reset(INVALID_HANDLE_VALUE);
    DeleteFileW(path.c_str());
  }
};

// --- The steps of a write, in the order WriteFileBytes takes them ---

// Learns the file at path: its state and its DACL, in an open for reading
// and writing, which a file this process may not both read and write
// refuses; a file marked read-only, or a directory, is refused too.
Status LearnOldFile(const std::string& path, OldFile* old) {
  old->path = FilePath(path);
  const Handle file(CreateFileW(old->path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) {
    return IsNotFound(static_cast<int>(GetLastError())) ? Status{} : OpenFailed(old->path);
  }
  if (!GetFileInformationByHandle(file.get(), &old->state)) return Failed("learn the file's state");
  if (old->state.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
    return Status{"open", ERROR_ACCESS_DENIED};
  }
  PSECURITY_DESCRIPTOR security = nullptr;
  if (GetSecurityInfo(file.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                      &old->dacl, nullptr, &security) == ERROR_SUCCESS) {
    old->security.reset(security);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    old->dacl_protected = GetSecurityDescriptorControl(security, &control, &revision) &&
                          (control & SE_DACL_PROTECTED) != 0;
  } else {
    old->dacl = nullptr;
  }
  old->exists = true;
  return {};
}

// Whether a new file could not be made beside the old one for want of
// rights or room in the directory, where the old file itself may still be
// written as it stands.
bool MayWriteInPlace(int create_error) {
  return create_error == ERROR_ACCESS_DENIED || create_error == ERROR_DISK_FULL ||
         create_error == ERROR_HANDLE_DISK_FULL;
}

// Creates a new file ".NAME.XXXXXX" beside the old one, exclusively, that
// no other process may open while it is being written.
Status CreateFileBeside(const OldFile& old, NewFile* created) {
  const std::size_t slash = old.path.find_last_of(L"\\/");
  const std::size_t start = slash == std::wstring::npos ? 0 : slash + 1;
  const std::wstring prefix = old.path.substr(0, start) + L"." + old.path.substr(start) + L".";
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned suffix = GetCurrentProcessId() * 2654435761u + GetTickCount() + ++counter;
    wchar_t tail[16];
    swprintf(tail, 16, L"%06x", suffix & 0xFFFFFF);
    std::wstring path = prefix + tail;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE | DELETE | WRITE_DAC, 0, nullptr,
                                    CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      created->file.Reset(file);
      created->path = std::move(path);
      return {};
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return Failed("create a new file");
  }
  return Status{"create a new file", ERROR_FILE_EXISTS};
}

// Gives the new file what the old one had: its attributes (hidden, system,
// archive, not indexed), its creation time and its DACL, so that a file only
// its owner could read stays so. What this process may not give is left:
// the save goes on.
void CarryOver(const OldFile& old, HANDLE file) {
  constexpr DWORD kCarried = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                             FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD attributes = old.state.dwFileAttributes & kCarried;
  FILE_BASIC_INFO basic = {};
  basic.CreationTime.LowPart = old.state.ftCreationTime.dwLowDateTime;
  basic.CreationTime.HighPart = static_cast<LONG>(old.state.ftCreationTime.dwHighDateTime);
  basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  SetFileInformationByHandle(file, FileBasicInfo, &basic, sizeof basic);
  if (old.dacl != nullptr) {
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION | (old.dacl_protected ? PROTECTED_DACL_SECURITY_INFORMATION
                                                        : UNPROTECTED_DACL_SECURITY_INFORMATION);
    SetSecurityInfo(file, SE_FILE_OBJECT, what, nullptr, nullptr, old.dacl, nullptr);
  }
}

// Writes the bytes of source as they come, and stops at the first failure.
// (Windows has no request to start writing a file back early; the flush
// does it all.)
Status WriteAll(HANDLE file, const ByteSource& source) {
  Status status;
  source([&](std::string_view bytes) {
    while (status.ok() && !bytes.empty()) {
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
      DWORD written = 0;
      if (!::WriteFile(file, bytes.data(), chunk, &written, nullptr)) status = Failed("write");
      if (status.ok() && written == 0) status = Status{"write", ERROR_WRITE_FAULT};
      bytes.remove_prefix(written);
    }
  });
  return status;
}

Status SyncFile(HANDLE file) { return FlushFileBuffers(file) ? Status{} : Failed("sync"); }

Status CloseFile(Handle* file) { return file->Close() ? Status{} : Failed("close"); }

// Whether a refused move says that another program has the old file (or the
// new one) open without letting it be removed: an editor, a second host, a
// backup tool, an indexer or a virus scanner.
bool HeldByAnother(int error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_LOCK_VIOLATION;
}

// Most programs that hold a file let it go in a moment, so a move they
// refuse is made again after a pause that grows, for about a second in all.
Status RenameOver(const OldFile& old, NewFile* created) {
  DWORD pause = 10, waited = 0;
  while (!MoveFileExW(created->path.c_str(), old.path.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    if (!HeldByAnother(static_cast<int>(error)) || waited >= 1000) {
      return Status{"rename", static_cast<int>(error)};
    }
    Sleep(pause);
    waited += pause;
    pause = std::min<DWORD>(2 * pause, 200);
  }
  created->placed = true;
  return {};
}

// The move asked to be written through, so the directory is on disk with it.
Status SyncDirectory(const OldFile&) { return {}; }

// The number of bytes that source makes.
std::uint64_t SizeOf(const ByteSource& source) {
  std::uint64_t size = 0;
  source([&size](std::string_view bytes) { size += bytes.size(); });
  return size;
}

// Sets the end of file to size.
bool CutTo(HANDLE file, std::uint64_t size) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

// Writes over the old content of a file that cannot be replaced, without
// cutting it first (which a hidden or system file allows). The room for the
// new content is reserved first, so that a full disk is found before a byte
// of the old content changes. It shares as the C runtime's fopen does.
Status WriteInPlace(const OldFile& old, const ByteSource& source) {
  Handle file(CreateFileW(old.path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                          nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return Failed("open");
  const std::uint64_t size = SizeOf(source);
  LARGE_INTEGER old_size;
  if (!GetFileSizeEx(file.get(), &old_size)) return Failed("learn the file's state");
  if (size > static_cast<std::uint64_t>(old_size.QuadPart) && !CutTo(file.get(), size)) {
    return Failed("reserve room");
  }
  const LARGE_INTEGER start = {};
  if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN)) return Failed("write");
  if (Status status = WriteAll(file.get(), source); !status.ok()) return status;
  if (!CutTo(file.get(), size)) return Failed("cut to size");
  if (Status status = SyncFile(file.get()); !status.ok()) return status;
  return CloseFile(&file);
}

}  // namespace

const char kPathSeparator = '\\';

std::string ErrorText(int error) {
  char text[512];
  DWORD length =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == ' ' || text[length - 1] == '.')) {
    --length;
  }
  if (length == 0) {
    // Older systems (and Wine) have no words for it.
    if (static_cast<DWORD>(error) == kDirectoryNotSupported) return "Is a directory";
    return "error " + std::to_string(error);
  }
  return std::string(text, length);
}

bool IsNotFound(int error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

bool Exists(const std::string& path) { return _access(path.c_str(), 0) == 0 || errno != ENOENT; }

// Shares as the C runtime's fopen "r" does: others may read and write the
// file meanwhile, but not remove it.
Status ReadFileBytes(const std::string& path, const BlockSink& sink) {
  const std::wstring file_path = FilePath(path);
  const Handle file(CreateFileW(file_path.c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return OpenFailed(file_path);
  LARGE_INTEGER file_size;
  if (!GetFileSizeEx(file.get(), &file_size)) return Failed("learn the file's state");
  constexpr std::size_t kBlock = 1 << 20;
  const std::size_t size =
      file_size.QuadPart > 0
          ? std::min<std::size_t>(kBlock, static_cast<std::size_t>(file_size.QuadPart) + 1)
          : 4096;
  std::unique_ptr<char[]> block(new char[size]);
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), block.get(), static_cast<DWORD>(size), &n, nullptr)) {
      return Failed("read");
    }
    if (n == 0 || !sink(block.get(), n)) return {};
  }
}

// Replaces the file's content so that, whatever happens, it holds either
// its old content or the whole new one: the new content goes to a new file
// beside it, which is flushed to disk and moved over it in one rename.
// (ReplaceFileW would carry more over, but it takes two steps, between
// which no file of that name exists.)
//
// A file with other names (hard links) is written in place, as is a file
// whose directory takes no new file, and one that another program holds
// open against its replacement: each keeps what it is.
Status WriteFileBytes(const std::string& path, const ByteSource& source) {
  OldFile old;
  if (Status status = LearnOldFile(path, &old); !status.ok()) return status;
  // No device or pipe has a name inside a directory, as on POSIX.
  if (old.exists && old.state.nNumberOfLinks > 1) return WriteInPlace(old, source);

  NewFile created;
  if (Status status = CreateFileBeside(old, &created); !status.ok()) {
    return old.exists && MayWriteInPlace(status.error) ? WriteInPlace(old, source) : status;
  }
  if (old.exists) CarryOver(old, created.file.get());
  Status status = WriteAll(created.file.get(), source);
  if (status.ok()) status = SyncFile(created.file.get());
  if (Status closed = CloseFile(&created.file); status.ok()) status = closed;
  if (status.ok()) {
    status = RenameOver(old, &created);
    // Held for longer: written in place, which takes wherever fopen "w"
    // would, and otherwise leaves the old bytes.
    if (!status.ok() && old.exists && HeldByAnother(status.error)) {
      return WriteInPlace(old, source);
    }
  }
  if (status.ok()) status = SyncDirectory(old);
  return status;
}

bool NewGuidText(char* out) {
  GUID guid;
  if (NewGuid(&guid) != S_OK) return false;
  char buffer[kGuidBufferSize] = {};
  wchar_t* rendered = nullptr;
  if (StringFromCLSID(guid, &rendered) == S_OK && rendered != nullptr) {
    std::unique_ptr<wchar_t, TaskMemFree> owned(rendered);
    if (!empty_rendering) {
      size_t converted = 0;
      wcstombs_s(&converted, buffer, kGuidBufferSize, rendered, _TRUNCATE);
    }
  }
  // "{XXXXXXXX-...}": the identifier is what stands between the braces.
  const std::size_t length = strlen(buffer);
  if (length == 0) return false;
  const std::size_t id_length =
      length < 2 ? 0 : std::min<std::size_t>(length - 2, kGuidTextSize - 1);
  memcpy(out, buffer + 1, id_length);
  out[id_length] = '\0';
  return true;
}

bool EqualsCaseless(const char* a, const char* b) { return _stricmp(a, b) == 0; }

void CopyTruncated(char* dest, std::size_t size, const char* src) {
  strncpy_s(dest, size, src, _TRUNCATE);
}

void SetGuidSourceForTesting(GuidSource source) { guid_source = source; }

void SetEmptyGuidRenderingForTesting(bool empty) { empty_rendering = empty; }

}  // namespace ornavel::platform

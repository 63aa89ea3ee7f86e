// Windows platform: files through handles, with paths in the code page of
// the C runtime's narrow functions, each made full once per call; GUIDs
// from COM, which the library never initialises itself.

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <aclapi.h>
#include <objbase.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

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
Status Failed(Step step) { return Status{step, static_cast<int>(GetLastError())}; }

constexpr DWORD kDirectoryNotSupported = 336;  // ERROR_DIRECTORY_NOT_SUPPORTED
constexpr DWORD kDiskQuotaExceeded = 1295;     // ERROR_DISK_QUOTA_EXCEEDED

bool IsAbsentError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The status of an open of path as a file that failed with error. A
// directory refuses it as "access denied"; it is said to be a directory.
Status OpenFailed(const std::wstring& path, DWORD error) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  const bool directory =
      attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const DWORD reported = error == ERROR_ACCESS_DENIED && directory ? kDirectoryNotSupported : error;
  return Status{Step::kOpen, static_cast<int>(reported)};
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
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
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

// Text between a code page and UTF-16.
std::wstring Wide(const std::string& text, UINT code_page) {
  const int size = MultiByteToWideChar(code_page, 0, text.c_str(), -1, nullptr, 0);
  std::wstring wide(size > 0 ? size : 1, L'\0');
  MultiByteToWideChar(code_page, 0, text.c_str(), -1, wide.data(), size);
  wide.resize(wide.size() - 1);
  return wide;
}

std::string Narrow(const std::wstring& wide, UINT code_page) {
  const int size = WideCharToMultiByte(code_page, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string narrow(size > 0 ? size : 1, '\0');
  WideCharToMultiByte(code_page, 0, wide.c_str(), -1, narrow.data(), size, nullptr, nullptr);
  narrow.resize(narrow.size() - 1);
  return narrow;
}

// The code page of the C runtime's narrow functions, which paths are in.
UINT PathCodePage() { return AreFileApisANSI() ? CP_ACP : CP_OEMCP; }

// A path between that code page and UTF-16; UTF-8 text, likewise.
std::wstring Wide(const std::string& path) { return Wide(path, PathCodePage()); }
std::string Narrow(const std::wstring& path) { return Narrow(path, PathCodePage()); }
std::wstring FromUtf8(const std::string& text) { return Wide(text, CP_UTF8); }
std::string Utf8(const std::wstring& text) { return Narrow(text, CP_UTF8); }

// The full path of path, made once for all the steps of one call, so that
// a change of the working directory meanwhile changes nothing. Where it is
// long, in its \\?\ form: the system refuses paths of MAX_PATH characters or
// more in any other form, and the new file's name beside dispid.dat is 8
// characters longer.
std::wstring FullPath(const std::wstring& wide) {
  constexpr std::size_t kLongest = MAX_PATH - 12;  // room for ".", ".XXXXXX" and more
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  const DWORD length = size == 0 ? 0 : GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return wide;
  full.resize(length);
  if (length < kLongest) return full;
  if (full.rfind(L"\\\\?\\", 0) == 0 || full.rfind(L"\\\\.\\", 0) == 0) return full;
  if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share
  return L"\\\\?\\" + full;
}

std::wstring FullPath(const std::string& path) { return FullPath(Wide(path)); }

// Whether error says that another program holds the file open in a way
// that refuses this call: an editor, a second host's load, a backup tool,
// an indexer or a virus scanner.
bool Shared(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// The same, where a replacing rename is refused: a file held open, even with
// delete sharing, cannot be replaced, and that is "access denied".
bool HeldAgainstRename(DWORD error) { return Shared(error) || error == ERROR_ACCESS_DENIED; }

// Most programs that hold a file let it go in a moment, so a call that
// their hold refuses is made again after a pause that grows, for about a
// second in all. True once call succeeds; else GetLastError tells why.
template <typename Call>
bool WhileHeld(bool (*held)(DWORD), Call call) {
  DWORD pause = 10, waited = 0;
  for (;;) {
    if (call()) return true;
    const DWORD error = GetLastError();
    if (!held(error) || waited >= 1000) {
      SetLastError(error);
      return false;
    }
    Sleep(pause);
    waited += pause;
    pause = std::min<DWORD>(2 * pause, 200);
  }
}

// Opens a file, waiting a moment for another program's hold to end.
HANDLE OpenHeld(const std::wstring& path, DWORD access, DWORD share) {
  HANDLE file = INVALID_HANDLE_VALUE;
  WhileHeld(Shared, [&] {
    file = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    return file != INVALID_HANDLE_VALUE;
  });
  return file;
}

// The one spelling of a full path in identities, so that a file known by
// its path alone and the same file known by its final path compare equal:
// no \\?\ form, and the letters A to Z in lower case, as Windows matches
// names.
std::string Spelled(const std::wstring& path) {
  std::wstring spelled = path;
  if (spelled.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    spelled.replace(0, 8, L"\\\\");
  } else if (spelled.rfind(L"\\\\?\\", 0) == 0) {
    spelled.erase(0, 4);
  }
  for (wchar_t& c : spelled) {
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    if (c == L'/') c = L'\\';
  }
  return Utf8(spelled);
}

FileIdentity IdentityFrom(const BY_HANDLE_FILE_INFORMATION& state, const std::wstring& path) {
  FileIdentity identity;
  identity.known = true;
  identity.volume = state.dwVolumeSerialNumber;
  identity.index = (static_cast<std::uint64_t>(state.nFileIndexHigh) << 32) | state.nFileIndexLow;
  identity.size = (static_cast<std::uint64_t>(state.nFileSizeHigh) << 32) | state.nFileSizeLow;
  identity.modified = static_cast<std::int64_t>(
      (static_cast<std::uint64_t>(state.ftLastWriteTime.dwHighDateTime) << 32) |
      state.ftLastWriteTime.dwLowDateTime);
  identity.names = state.nNumberOfLinks;
  identity.full_path = Spelled(path);
  return identity;
}

// The path that an open file is reached by once every link is followed, in
// the system's own spelling; empty where the system cannot tell.
std::wstring FinalPath(HANDLE file, std::size_t hint) {
  std::vector<wchar_t> path(hint + MAX_PATH);
  DWORD length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
  if (length >= path.size()) {
    path.resize(length + 1);
    length = GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
  }
  return length > 0 && length < path.size() ? std::wstring(path.data(), length) : std::wstring();
}

// What a look compares of a file: which file it is, its size, the times of
// the last change of its content and of its state, and its names.
struct State {
  BY_HANDLE_FILE_INFORMATION file = {};
  LARGE_INTEGER change_time = {};
};

std::uint64_t SizeIn(const BY_HANDLE_FILE_INFORMATION& file) {
  return (static_cast<std::uint64_t>(file.nFileSizeHigh) << 32) | file.nFileSizeLow;
}

// The state of an open file; false, with GetLastError's reason, where it
// cannot be had.
bool StateOf(HANDLE handle, State* state) {
  FILE_BASIC_INFO basic;
  if (!GetFileInformationByHandle(handle, &state->file) ||
      !GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic)) {
    return false;
  }
  state->change_time = basic.ChangeTime;
  return true;
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool SameState(const State& a, const State& b) {
  return SameFile(a.file, b.file) && SizeIn(a.file) == SizeIn(b.file) &&
         a.file.nNumberOfLinks == b.file.nNumberOfLinks &&
         CompareFileTime(&a.file.ftLastWriteTime, &b.file.ftLastWriteTime) == 0 &&
         a.change_time.QuadPart == b.change_time.QuadPart;
}

// Opens path for its attributes alone, which no other program's hold
// refuses, following links.
HANDLE OpenToLook(const std::wstring& path) {
  return CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Who may read a file: its owner, and its DACL with its protection.
struct Dacl {
  std::unique_ptr<void, LocalMemory> security;
  PSID owner = nullptr;
  ACL* acl = nullptr;  // null: a null DACL, which lets everyone in
  bool is_protected = false;
  bool none = false;  // the file system keeps no security for its files
};

// Whether error says that a file system keeps no security descriptors (a
// FAT volume, some network shares).
bool KeepsNoSecurity(DWORD error) {
  return error == ERROR_INVALID_FUNCTION || error == ERROR_NOT_SUPPORTED;
}

// The error of a failed read, ERROR_SUCCESS once read, and also where the
// file system keeps no security (then dacl->none).
DWORD ReadDacl(HANDLE file, Dacl* dacl) {
  PSECURITY_DESCRIPTOR security = nullptr;
  const DWORD error =
      GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      &dacl->owner, nullptr, &dacl->acl, nullptr, &security);
  dacl->none = KeepsNoSecurity(error);
  if (dacl->none) return ERROR_SUCCESS;
  if (error != ERROR_SUCCESS) return error;
  dacl->security.reset(security);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!GetSecurityDescriptorControl(security, &control, &revision)) return GetLastError();
  dacl->is_protected = (control & SE_DACL_PROTECTED) != 0;
  return ERROR_SUCCESS;
}

bool SameDacl(const Dacl& a, const Dacl& b) {
  if (a.none || b.none) return a.none == b.none;
  if (a.is_protected != b.is_protected) return false;
  if ((a.owner == nullptr) != (b.owner == nullptr)) return false;
  if (a.owner != nullptr && !EqualSid(a.owner, b.owner)) return false;
  if (a.acl == nullptr || b.acl == nullptr) return a.acl == b.acl;
  return a.acl->AclSize == b.acl->AclSize && memcmp(a.acl, b.acl, a.acl->AclSize) == 0;
}

// Whether error refuses what was asked of a file for want of a right, of
// support or of room, not a failure of the file system: giving the new file
// what the old one had goes on past it, and what was not given decides.
bool Refused(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_PRIVILEGE_NOT_HELD ||
         error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION || error == ERROR_DISK_FULL ||
         error == ERROR_HANDLE_DISK_FULL || error == kDiskQuotaExceeded;
}

// The attributes that decide who sees a file.
constexpr DWORD kHiddenSystem = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// Writes all of bytes, and adds what it wrote to *written.
Status WriteAll(HANDLE file, std::string_view bytes, std::uint64_t* written) {
  while (!bytes.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD n = 0;
    if (!WriteFile(file, bytes.data(), chunk, &n, nullptr)) return Failed(Step::kWrite);
    if (n == 0) return Status{Step::kWrite, ERROR_WRITE_FAULT};
    bytes.remove_prefix(n);
    *written += n;
  }
  return {};
}

Status FlushFile(HANDLE file, Step step) { return FlushFileBuffers(file) ? Status{} : Failed(step); }

// Sets the end of file to size; the next write starts at its beginning.
bool CutTo(HANDLE file, std::uint64_t size) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(size);
  const LARGE_INTEGER start = {};
  return SetFilePointerEx(file, at, nullptr, FILE_BEGIN) && SetEndOfFile(file) &&
         SetFilePointerEx(file, start, nullptr, FILE_BEGIN);
}

}  // namespace

// What a save learns of the file it is to replace.
struct OldFile {
  OldKind kind = OldKind::kUnknown;
  // The file's full path: the last target's, where dispid.dat is a link, so
  // that the link stays and the file it leads to gets the content.
  std::wstring path;
  // Where dispid.dat is a link, its own full path, which each look follows
  // again; else empty.
  std::wstring link;
  // Of the file as opened; after this save's own acts, as they left it.
  State state;
  Dacl dacl;
  bool dacl_known = false;
  Handle in_place;  // open for writing in place
};

// The new file beside the old one, that no other program may open while it
// is there, renamed and removed through its own handle. Removed when it
// goes, unless it has taken the old file's place, or may have.
struct NewFile {
  Handle file;
  std::wstring path;
  enum class Where { kBeside, kPlaced, kUnknown } where = Where::kBeside;
};

void Release::operator()(OldFile* old) const noexcept { delete old; }

namespace {

// Removes the new file through its handle, which nothing can refuse.
bool Dispose(NewFile& file) {
  FILE_DISPOSITION_INFO remove = {TRUE};
  return SetFileInformationByHandle(file.file.get(), FileDispositionInfo, &remove,
                                    sizeof remove) != 0;
}

}  // namespace

void Release::operator()(NewFile* file) const noexcept {
  if (file->file.valid() && file->where == NewFile::Where::kBeside) Dispose(*file);
  delete file;
}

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

bool IsAbsent(const Status& status) {
  return !status.ok() && IsAbsentError(static_cast<DWORD>(status.error));
}

// Through the same full path as every open: a long path asked for in its
// short form is refused as too long (ERROR_FILENAME_EXCED_RANGE), which says
// nothing of whether it is there.
Status Look(const std::string& path) {
  return GetFileAttributesW(FullPath(path).c_str()) != INVALID_FILE_ATTRIBUTES
             ? Status{}
             : Failed(Step::kLook);
}

std::string FullPathText(const std::string& path) { return Narrow(FullPath(path)); }

void DebugOutput(const std::string& line) { OutputDebugStringW((Wide(line) + L"\n").c_str()); }

FileIdentity Identify(const std::string& path) {
  const std::wstring full = FullPath(path);
  // Only the attributes asked for, which no other program's hold refuses.
  const Handle file(CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION state;
  if (!file.valid() || !GetFileInformationByHandle(file.get(), &state)) {
    FileIdentity unknown;
    unknown.absent = !file.valid() && IsAbsentError(GetLastError());
    unknown.full_path = Spelled(full);
    return unknown;
  }
  const std::wstring final_path = FinalPath(file.get(), full.size());
  return IdentityFrom(state, final_path.empty() ? full : final_path);
}

// Shares as the C runtime's fopen "r" does: others may read and write the
// file meanwhile, but not remove it.
Status ReadFileBytes(const std::string& path, const BlockSink& sink, FileIdentity* identity) {
  const std::wstring full = FullPath(path);
  const Handle file(OpenHeld(full, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE));
  if (!file.valid()) return OpenFailed(full, GetLastError());
  BY_HANDLE_FILE_INFORMATION state;
  if (!GetFileInformationByHandle(file.get(), &state)) return Failed(Step::kLook);
  if (identity != nullptr) *identity = IdentityFrom(state, full);
  const std::uint64_t file_size =
      (static_cast<std::uint64_t>(state.nFileSizeHigh) << 32) | state.nFileSizeLow;
  constexpr std::size_t kBlock = 1 << 20;
  const std::size_t size =
      file_size > 0 ? static_cast<std::size_t>(std::min<std::uint64_t>(kBlock, file_size + 1))
                    : 4096;
  std::unique_ptr<char[]> block(new char[size]);
  std::uint64_t total = 0;
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(file.get(), block.get(), static_cast<DWORD>(size), &n, nullptr)) {
      return Failed(Step::kRead);
    }
    // An end before the size that the file had when it was opened is no
    // end: what follows it was not read.
    if (n == 0) return total < file_size ? Status{Step::kRead, ERROR_HANDLE_EOF} : Status{};
    total += n;
    if (!sink(block.get(), n)) return {};
  }
}

// --- The steps of a save ---

// The old file is opened for reading and writing, which a file this process
// may not both read and write refuses, and one marked read-only or a
// directory is refused too. It is not held open: a file open elsewhere
// cannot be renamed over.
namespace {

// The layout of a symbolic link's reparse data, as FSCTL_GET_REPARSE_POINT
// gives it (the documented REPARSE_DATA_BUFFER, whose header the Windows SDK
// keeps for drivers): the tag, then the names' places in a buffer of UTF-16.
struct SymbolicLinkData {
  DWORD tag;
  WORD length;
  WORD reserved;
  WORD substitute_offset;
  WORD substitute_length;
  WORD print_offset;
  WORD print_length;
  DWORD flags;
  wchar_t names[1];
};
constexpr DWORD kSymbolicLinkTag = 0xA000000C;  // IO_REPARSE_TAG_SYMLINK
constexpr DWORD kRelativeLink = 1;             // SYMLINK_FLAG_RELATIVE
constexpr DWORD kGetReparsePoint = 0x000900A8;  // FSCTL_GET_REPARSE_POINT

// Where the symbolic link open as link, at path, leads: its reparse data,
// relative to the link's directory where it says so. Fails where the link
// cannot be read or is no symbolic link.
Status LinkTarget(const Handle& link, const std::wstring& path, std::wstring* target) {
  std::vector<char> buffer(16 * 1024);
  DWORD got = 0;
  if (!DeviceIoControl(link.get(), kGetReparsePoint, nullptr, 0, buffer.data(),
                       static_cast<DWORD>(buffer.size()), &got, nullptr)) {
    return Failed(Step::kReadLink);
  }
  const auto* data = reinterpret_cast<const SymbolicLinkData*>(buffer.data());
  const std::size_t names = offsetof(SymbolicLinkData, names);
  if (got < names || data->tag != kSymbolicLinkTag ||
      names + data->substitute_offset + data->substitute_length > got) {
    return Status{Step::kReadLink, ERROR_NOT_SUPPORTED};
  }
  std::wstring to(data->names + data->substitute_offset / sizeof(wchar_t),
                  data->substitute_length / sizeof(wchar_t));
  if (data->flags & kRelativeLink) {
    to = path.substr(0, path.find_last_of(L"\\/") + 1) + to;
  } else if (to.rfind(L"\\??\\", 0) == 0) {
    to.replace(0, 4, L"\\\\?\\");  // the object manager's prefix, as a path
  }
  *target = FullPath(to);
  return {};
}

// Whether the name at path is a link itself, not followed, into *is_link,
// with *link open on it: a reparse point whose tag is a name surrogate (a
// symbolic link, a mount point). Any other reparse point (a cloud file's
// placeholder, a deduplicated or compressed file) is the file itself.
// Nothing there is no link; a name that cannot be looked at fails.
Status IsLink(const std::wstring& path, Handle* link, bool* is_link) {
  *is_link = false;
  link->Reset(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                          nullptr));
  if (!link->valid()) {
    const DWORD error = GetLastError();
    return IsAbsentError(error) ? Status{} : Status{Step::kLook, static_cast<int>(error)};
  }
  BY_HANDLE_FILE_INFORMATION state;
  if (!GetFileInformationByHandle(link->get(), &state)) return Failed(Step::kLook);
  if ((state.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return {};
  FILE_ATTRIBUTE_TAG_INFO tag;
  if (!GetFileInformationByHandleEx(link->get(), FileAttributeTagInfo, &tag, sizeof tag)) {
    return Failed(Step::kLook);
  }
  *is_link = IsReparseTagNameSurrogate(tag.ReparseTag);
  return {};
}

// Follows the link open as *link, at *path, to the first name that is no
// link, into *path.
Status FollowLink(Handle* link, std::wstring* path) {
  for (int hops = 0; hops < 40; ++hops) {
    std::wstring target;
    if (Status status = LinkTarget(*link, *path, &target); !status.ok()) return status;
    *path = std::move(target);
    bool is_link = false;
    if (Status status = IsLink(*path, link, &is_link); !status.ok() || !is_link) return status;
  }
  return Status{Step::kFollowLinks, ERROR_CANT_RESOLVE_FILENAME};
}

}  // namespace

// Where dispid.dat is a symbolic link, the file it leads to is the one
// learned, replaced or written in place, and a link that leads to nothing
// yet leads to the file that the save makes: the link stays.
Status LearnOldFile(const std::string& path, OldFilePtr* learned) {
  learned->reset(new OldFile);
  OldFile& old = **learned;
  old.path = FullPath(path);
  Handle link;
  bool is_link = false;
  if (Status status = IsLink(old.path, &link, &is_link); !status.ok()) return status;
  if (is_link) old.link = old.path;
  const Handle file(OpenHeld(old.path, GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    if (!IsAbsentError(error)) {
      const Status status = OpenFailed(old.path, error);
      // A file is there, which stays as it is.
      if (status.error != static_cast<int>(kDirectoryNotSupported)) old.kind = OldKind::kRegular;
      return status;
    }
    old.kind = OldKind::kAbsent;
    // A link that leads to nothing leads to the file the save makes.
    return is_link ? FollowLink(&link, &old.path) : Status{};
  }
  if (!StateOf(file.get(), &old.state)) return Failed(Step::kLook);
  const DWORD attributes = old.state.file.dwFileAttributes;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    return Status{Step::kOpen, static_cast<int>(kDirectoryNotSupported)};
  }
  // No device or pipe has a name inside a directory, as on POSIX.
  old.kind = old.state.file.nNumberOfLinks > 1 ? OldKind::kNamed : OldKind::kRegular;
  if (attributes & FILE_ATTRIBUTE_READONLY) return Status{Step::kOpen, ERROR_ACCESS_DENIED};
  old.dacl_known = ReadDacl(file.get(), &old.dacl) == ERROR_SUCCESS;
  // Where the path leads through links: the file is replaced there. A link
  // whose final path cannot be learned is followed through its reparse
  // data; one that cannot be read is left alone, never renamed over.
  if (std::wstring final_path = FinalPath(file.get(), old.path.size()); !final_path.empty()) {
    old.path = std::move(final_path);
  } else if (is_link) {
    if (Status status = FollowLink(&link, &old.path); !status.ok()) return status;
  }
  return {};
}

OldKind KindOf(const OldFile& old) { return old.kind; }

std::uint64_t SizeOf(const OldFile& old) { return SizeIn(old.state.file); }

FileIdentity IdentityOf(const OldFile& old) {
  if (old.kind == OldKind::kAbsent || old.kind == OldKind::kUnknown) return FileIdentity{};
  return IdentityFrom(old.state.file, old.path);
}

// Through a link, the link is followed again first: it may have been made
// to lead elsewhere.
Status StillThere(const OldFile& old, bool* same) {
  *same = false;
  const bool absent = old.kind == OldKind::kAbsent;
  if (!old.link.empty()) {
    const Handle through(OpenToLook(old.link));
    BY_HANDLE_FILE_INFORMATION file;
    if (through.valid() && GetFileInformationByHandle(through.get(), &file)) {
      if (absent || !SameFile(file, old.state.file)) return {};
    } else {
      const DWORD error = GetLastError();
      if (!IsAbsentError(error)) return Status{Step::kLook, static_cast<int>(error)};
      if (!absent) return {};
    }
  }
  const Handle now(OpenToLook(old.path));
  State state;
  if (!now.valid() || !StateOf(now.get(), &state)) {
    const DWORD error = GetLastError();
    if (!IsAbsentError(error)) return Status{Step::kLook, static_cast<int>(error)};
    *same = absent;
    return {};
  }
  *same = !absent && SameState(state, old.state);
  return {};
}

Status LearnOwnChange(OldFile& old) {
  return StateOf(old.in_place.get(), &old.state) ? Status{} : Failed(Step::kLook);
}

// Beside the old file, named by namer, exclusively, with no sharing: no
// other program may open it, so none can stop its rename or its removal.
// It is opened with the rights to be given the old file's DACL, to be read
// back, and to be renamed and removed through this handle.
Status CreateFileBeside(const OldFile& old, NewFileNamer namer, NewFilePtr* created) {
  constexpr std::size_t kLongestName = 255;  // UTF-16 characters, on NTFS and the rest
  const std::size_t slash = old.path.find_last_of(L"\\/");
  const std::size_t start = slash == std::wstring::npos ? 0 : slash + 1;
  const std::wstring name = old.path.substr(start);
  const std::string utf8_name = Utf8(name);
  constexpr DWORD kAccess =
      GENERIC_WRITE | FILE_READ_ATTRIBUTES | READ_CONTROL | WRITE_DAC | DELETE;
  static unsigned counter = 0;
  created->reset(new NewFile);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned random = GetCurrentProcessId() * 2654435761u + GetTickCount() + ++counter;
    std::wstring path =
        old.path.substr(0, start) + FromUtf8(namer(utf8_name, name.size(), kLongestName, random));
    const HANDLE file =
        CreateFileW(path.c_str(), kAccess, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      (*created)->file.Reset(file);
      (*created)->path = std::move(path);
      return {};
    }
    if (GetLastError() != ERROR_FILE_EXISTS) return Failed(Step::kCreate);
  }
  return Status{Step::kCreate, ERROR_FILE_EXISTS};
}

// Its attributes (hidden, system, archive, not indexed), its creation time
// and its DACL, protected from the directory's where the old one was. What
// was refused, KeepsAccess finds.
Status CarryOver(const OldFile& old, NewFile& file) {
  constexpr DWORD kCarried = kHiddenSystem | FILE_ATTRIBUTE_ARCHIVE |
                             FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  const DWORD attributes = old.state.file.dwFileAttributes & kCarried;
  FILE_BASIC_INFO basic = {};
  basic.CreationTime.LowPart = old.state.file.ftCreationTime.dwLowDateTime;
  basic.CreationTime.HighPart = static_cast<LONG>(old.state.file.ftCreationTime.dwHighDateTime);
  basic.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(file.file.get(), FileBasicInfo, &basic, sizeof basic) &&
      !Refused(GetLastError())) {
    return Failed(Step::kCarryOver);
  }
  if (old.dacl_known && !old.dacl.none) {
    const SECURITY_INFORMATION what =
        DACL_SECURITY_INFORMATION | (old.dacl.is_protected ? PROTECTED_DACL_SECURITY_INFORMATION
                                                           : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const DWORD error = SetSecurityInfo(file.file.get(), SE_FILE_OBJECT, what, nullptr, nullptr,
                                        old.dacl.acl, nullptr);
    if (error != ERROR_SUCCESS && !Refused(error)) {
      return Status{Step::kCarryOver, static_cast<int>(error)};
    }
  }
  return {};
}

// The hidden and system attributes, and the owner and the DACL with its
// protection, read back from the new file. A DACL that could not be read,
// from the old file or for want of a right from the new one, is never taken
// to be the same, and neither are attributes the new file refuses to show.
Status KeepsAccess(const OldFile& old, NewFile& file, Status* refusal) {
  *refusal = Status{Step::kCarryOver, 0};
  BY_HANDLE_FILE_INFORMATION now;
  if (!GetFileInformationByHandle(file.file.get(), &now)) {
    const DWORD error = GetLastError();
    return Refused(error) ? Status{} : Status{Step::kLookAtNew, static_cast<int>(error)};
  }
  if (((now.dwFileAttributes ^ old.state.file.dwFileAttributes) & kHiddenSystem) != 0) return {};
  if (!old.dacl_known) return {};
  Dacl dacl;
  const DWORD error = ReadDacl(file.file.get(), &dacl);
  if (error != ERROR_SUCCESS) {
    return Refused(error) ? Status{} : Status{Step::kLookAtNew, static_cast<int>(error)};
  }
  if (SameDacl(dacl, old.dacl)) *refusal = {};
  return {};
}

Status Write(NewFile& file, std::string_view bytes) {
  std::uint64_t written = 0;
  return WriteAll(file.file.get(), bytes, &written);
}

// (Windows has no request to start writing a file back early; the flush
// does it all.)
Status Sync(NewFile& file) { return FlushFile(file.file.get(), Step::kSync); }

// The rename goes through the new file's own handle, and the flush after it
// too: the handle stays open until then, and the flush has reported what
// a close would.
Status Close(const OldFile&, NewFile&) { return {}; }

namespace {

// Where the new file is after a rename that reported failure, which may
// have taken effect all the same (a reply lost on the way from a server, a
// filter driver): its handle's name tells, or else the file at the old
// one's name, compared with it.
NewFile::Where WhereAfterFailure(const OldFile& old, const NewFile& file) {
  const std::wstring final_path = FinalPath(file.file.get(), old.path.size());
  if (!final_path.empty()) {
    return Spelled(final_path) == Spelled(old.path) ? NewFile::Where::kPlaced
                                                    : NewFile::Where::kBeside;
  }
  BY_HANDLE_FILE_INFORMATION mine, there;
  if (!GetFileInformationByHandle(file.file.get(), &mine)) return NewFile::Where::kUnknown;
  const Handle at(OpenToLook(old.path));
  if (!at.valid()) {
    return IsAbsentError(GetLastError()) ? NewFile::Where::kBeside : NewFile::Where::kUnknown;
  }
  if (!GetFileInformationByHandle(at.get(), &there)) return NewFile::Where::kUnknown;
  return SameFile(mine, there) ? NewFile::Where::kPlaced : NewFile::Where::kBeside;
}

// Through the new file's own handle, replacing what is there or not; a
// rename that another program's hold on the old file refuses is made again
// for a moment.
Status RenameTo(const OldFile& old, NewFile& file, bool replace) {
  const std::size_t name_size = old.path.size() * sizeof(wchar_t);
  std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name_size);
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  rename->ReplaceIfExists = replace;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(name_size);
  memcpy(rename->FileName, old.path.c_str(), name_size + sizeof(wchar_t));
  if (WhileHeld(HeldAgainstRename, [&] {
        return SetFileInformationByHandle(file.file.get(), FileRenameInfo, rename,
                                          static_cast<DWORD>(buffer.size())) != 0;
      })) {
    file.where = NewFile::Where::kPlaced;
    return {};
  }
  const DWORD error = GetLastError();
  file.where = WhereAfterFailure(old, file);
  if (file.where == NewFile::Where::kPlaced) return {};
  if (!replace && (error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS) &&
      file.where == NewFile::Where::kBeside) {
    return Status{Step::kChanged, 0};
  }
  return Status{Step::kRename, static_cast<int>(error)};
}

}  // namespace

Status RenameOver(const OldFile& old, NewFile& file) { return RenameTo(old, file, true); }

Status RenameNoReplace(const OldFile& old, NewFile& file) { return RenameTo(old, file, false); }

// Windows has no exchange of two names: the look before the rename is the
// check. Every rename takes ReplaceIfExists either way.
Status Exchange(const OldFile&, NewFile&) {
  return Status{Step::kRename, ERROR_CALL_NOT_IMPLEMENTED};
}

Status ExchangedIsOld(const OldFile&, const NewFile&, bool* same) {
  *same = false;
  return Status{Step::kRename, ERROR_CALL_NOT_IMPLEMENTED};
}

Status RemoveExchanged(NewFile&) { return Status{Step::kRename, ERROR_CALL_NOT_IMPLEMENTED}; }

bool IsUnsupported(const Status& status) {
  return status.step == Step::kRename && status.error == ERROR_CALL_NOT_IMPLEMENTED;
}

// A flush of the file after its rename writes its metadata, the new name
// among it, and has the disk flush its cache: what MOVEFILE_WRITE_THROUGH
// asks of a move.
Status SyncDirectory(const OldFile&, NewFile& file) {
  return FlushFile(file.file.get(), Step::kSyncDirectory);
}

bool MayBePlaced(const NewFile& file) { return file.where == NewFile::Where::kUnknown; }

std::string PathOf(const NewFile& file) { return Narrow(file.path); }

// A file whose rename may have placed it is left where it is.
std::string Remove(NewFilePtr file) {
  if (!file || !file->file.valid() || file->where == NewFile::Where::kPlaced) return "";
  if (file->where == NewFile::Where::kBeside && Dispose(*file)) {
    file->where = NewFile::Where::kPlaced;  // gone: nothing more to do at its release
    return "";
  }
  file->where = NewFile::Where::kUnknown;
  return PathOf(*file);
}

// Shares as the C runtime's fopen "w" does; not cut when opened, which a
// hidden or system file allows. Opened by its path, it must be the file
// learned, in the state learned: else nothing is done to it.
Status OpenInPlace(OldFile& old) {
  old.in_place.Reset(OpenHeld(old.path, GENERIC_WRITE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE));
  if (!old.in_place.valid()) return Failed(Step::kOpen);
  State state;
  if (!StateOf(old.in_place.get(), &state)) return Failed(Step::kLook);
  if (!SameState(state, old.state)) {
    old.in_place.Reset(INVALID_HANDLE_VALUE);
    return Status{Step::kChanged, 0};
  }
  return {};
}

// The room is reserved first, so that a full disk is found before a byte of
// the old content changes; as allocation alone, which leaves the end of the
// file where it was, so that a process ended before the first byte leaves
// exactly the old bytes (and never smaller than the file, which would cut
// it). Where the file system takes no such request, the file is grown to
// size, and the save cuts it back if writing fails before its first byte.
Status ReserveInPlace(OldFile& old, std::uint64_t size, bool* grown) {
  *grown = false;
  if (size <= SizeOf(old)) return {};
  FILE_ALLOCATION_INFO room = {};
  room.AllocationSize.QuadPart = static_cast<LONGLONG>(size);
  if (SetFileInformationByHandle(old.in_place.get(), FileAllocationInfo, &room, sizeof room)) {
    return {};
  }
  const DWORD error = GetLastError();
  if (error != ERROR_NOT_SUPPORTED && error != ERROR_INVALID_FUNCTION &&
      error != ERROR_INVALID_PARAMETER && error != ERROR_CALL_NOT_IMPLEMENTED) {
    return Status{Step::kReserve, static_cast<int>(error)};
  }
  *grown = true;
  return CutTo(old.in_place.get(), size) ? Status{} : Failed(Step::kReserve);
}

Status WriteInPlace(OldFile& old, std::string_view bytes, std::uint64_t* written) {
  return WriteAll(old.in_place.get(), bytes, written);
}

Status CutToSize(OldFile& old, std::uint64_t size) {
  return CutTo(old.in_place.get(), size) ? Status{} : Failed(Step::kCutToSize);
}

Status SyncInPlace(OldFile& old) { return FlushFile(old.in_place.get(), Step::kSync); }

Status CloseInPlace(OldFile& old) {
  return old.in_place.Close() ? Status{} : Failed(Step::kClose);
}

namespace {

// A new file that cannot be made, filled or renamed for want of rights or
// room, or that another program keeps from being renamed over the old file
// (after the moment waited), or whose name the directory refuses, where the
// old file itself may still be written.
constexpr Refusal kInPlaceRefusals[] = {
    {Step::kCreate, ERROR_ACCESS_DENIED},
    {Step::kCreate, ERROR_DISK_FULL},
    {Step::kCreate, ERROR_HANDLE_DISK_FULL},
    {Step::kCreate, kDiskQuotaExceeded},
    {Step::kCreate, ERROR_FILENAME_EXCED_RANGE},
    {Step::kCreate, ERROR_INVALID_NAME},
    {Step::kWrite, ERROR_DISK_FULL},
    {Step::kWrite, ERROR_HANDLE_DISK_FULL},
    {Step::kWrite, kDiskQuotaExceeded},
    {Step::kSync, ERROR_DISK_FULL},
    {Step::kSync, ERROR_HANDLE_DISK_FULL},
    {Step::kSync, kDiskQuotaExceeded},
    {Step::kRename, ERROR_ACCESS_DENIED},
    {Step::kRename, ERROR_SHARING_VIOLATION},
    {Step::kRename, ERROR_LOCK_VIOLATION},
};

}  // namespace

Refusals InPlaceRefusals() {
  return {std::begin(kInPlaceRefusals), std::end(kInPlaceRefusals)};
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

void SetGuidSourceForTesting(GuidSource source) { guid_source = source; }

void SetEmptyGuidRenderingForTesting(bool empty) { empty_rendering = empty; }

}  // namespace ornavel::platform

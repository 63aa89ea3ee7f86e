// Windows platform: the C runtime's text-mode streams for the node file, and
// GUIDs from COM. The library never initialises COM itself.

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <objbase.h>

#include <errno.h>
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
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

struct FileCloser {
  void operator()(FILE* file) const { fclose(file); }
};
using File = std::unique_ptr<FILE, FileCloser>;

struct TaskMemFree {
  void operator()(wchar_t* text) const { CoTaskMemFree(text); }
};

// Passes what fgets delivers, line by line, to sink. A line longer than the
// buffer takes several calls. fgets does not say how much it read, and a NUL
// in the file hides the line's end from strlen; so the buffer is kept filled
// with 0xFF beyond what the last call wrote, and the terminating NUL is the
// last byte that is not 0xFF.
void ReadLines(FILE* file, const TextSink& sink) {
  constexpr int kChunk = 64 * 1024;
  constexpr char kUnwritten = '\xff';
  std::unique_ptr<char[]> buffer(new char[kChunk]);
  char* const chunk = buffer.get();
  memset(chunk, kUnwritten, kChunk);
  while (fgets(chunk, kChunk, file) != nullptr) {
    std::size_t length = strlen(chunk);
    if (length == 0 || chunk[length - 1] != '\n') {
      std::size_t nul = kChunk - 1;
      while (chunk[nul] == kUnwritten) --nul;
      length = nul;
    }
    sink(std::string_view(chunk, length));
    memset(chunk, kUnwritten, length + 1);
  }
}

// The directory part of path with its final separator, or "" for none.
std::string DirectoryOf(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Creates a new file ".NAME.XXXXXX" beside path, exclusively, and opens it
// as a text-mode stream. Null if no file could be made.
FILE* CreateFileBeside(const std::string& path, std::string* created) {
  const std::string directory = DirectoryOf(path);
  const std::string prefix = directory + "." + path.substr(directory.size()) + ".";
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned suffix = GetCurrentProcessId() * 2654435761u + GetTickCount() + ++counter;
    char name[16];
    snprintf(name, sizeof name, "%06x", suffix & 0xFFFFFF);
    *created = prefix + name;
    const int fd =
        _open(created->c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_TEXT, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
      if (FILE* file = _fdopen(fd, "w")) return file;
      _close(fd);
      remove(created->c_str());
      return nullptr;
    }
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}

// A path in the code page that the C runtime's narrow functions use.
std::wstring Wide(const std::string& path) {
  const UINT code_page = AreFileApisANSI() ? CP_ACP : CP_OEMCP;
  const int size = MultiByteToWideChar(code_page, 0, path.c_str(), -1, nullptr, 0);
  std::wstring wide(size > 0 ? size : 1, L'\0');
  MultiByteToWideChar(code_page, 0, path.c_str(), -1, wide.data(), size);
  wide.resize(wide.size() - 1);
  return wide;
}

// Puts the text of source to a text-mode stream with fputs, a large piece at
// a time. The text holds no NUL: it is made of the table's C strings.
bool PutText(FILE* file, const TextSource& source) {
  constexpr std::size_t kBuffer = 1 << 20;
  std::string text;
  text.reserve(2 * kBuffer);
  bool written = true;
  source([&](std::string_view piece) {
    text.append(piece);
    if (text.size() >= kBuffer) {
      written = fputs(text.c_str(), file) >= 0 && written;
      text.clear();
    }
  });
  written = fputs(text.c_str(), file) >= 0 && written;
  return fflush(file) == 0 && written;
}

// What fopen "w" and fputs do: truncate the file, then write.
bool WriteInPlace(const std::string& path, const TextSource& source) {
  File file(fopen(path.c_str(), "w"));
  if (!file) return false;
  const bool written = PutText(file.get(), source);
  return fclose(file.release()) == 0 && written;
}

}  // namespace

const char kPathSeparator = '\\';
const bool kWritesCrLf = true;  // the C runtime's text mode

bool Exists(const std::string& path) { return _access(path.c_str(), 0) == 0; }

bool ReadText(const std::string& path, const TextSink& sink) {
  File file(fopen(path.c_str(), "r"));
  if (!file) return false;
  ReadLines(file.get(), sink);
  return true;
}

// What WriteText learns of the file it replaces.
struct OldFile {
  bool exists = false;
  DWORD attributes = 0;
  FILETIME created = {};
};

// Learns the state of the file at path in one open. False if it cannot be
// learned for any reason but that nothing is there, or if the file is one
// that this process may not both read and write (a read-only file counts as
// such even where the system would let this process write it).
bool LearnOldFile(const std::wstring& path, OldFile* old) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(file, &info);
  CloseHandle(file);
  if (!known) return false;
  old->exists = true;
  old->attributes = info.dwFileAttributes;
  old->created = info.ftCreationTime;
  return (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) == 0;
}

// Gives the new file the attributes and creation time of the old one.
bool CarryOver(const OldFile& old, const std::wstring& new_path) {
  const HANDLE file =
      CreateFileW(new_path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  const bool timed = SetFileTime(file, &old.created, nullptr, nullptr);
  CloseHandle(file);
  return timed && SetFileAttributesW(new_path.c_str(), old.attributes);
}

// The new content goes to a new file beside the old one, which is committed
// to disk, given the old file's attributes and creation time, and moved
// over it in one rename, so the file holds either its old content or the
// whole new one. (ReplaceFileW would carry more over, but it takes two
// steps, between which no file of that name exists.)
//
// What cannot be learned is not replaced: a file whose state cannot be
// found, and one that this process cannot both read and write, whose
// entries may never have reached the table.
bool WriteText(const std::string& path, const TextSource& source) {
  const std::wstring wide_path = Wide(path);
  OldFile old;
  if (!LearnOldFile(wide_path, &old)) return false;

  std::string created;
  File file(CreateFileBeside(path, &created));
  if (!file) {
    // The directory takes no new file, but the file itself may be writable.
    return old.exists && errno == EACCES && WriteInPlace(path, source);
  }
  bool ok = PutText(file.get(), source) && _commit(_fileno(file.get())) == 0;
  ok = fclose(file.release()) == 0 && ok;
  const std::wstring wide_created = Wide(created);
  ok = ok && (!old.exists || CarryOver(old, wide_created));
  ok = ok && MoveFileExW(wide_created.c_str(), wide_path.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) {
    SetFileAttributesW(wide_created.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(wide_created.c_str());
  }
  return ok;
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

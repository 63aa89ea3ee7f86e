// Windows platform: the C runtime's text-mode streams for the node file, and
// GUIDs from COM. The library never initialises COM itself.

#define NOMINMAX
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <objbase.h>

#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>

#include "platform/platform.h"
#include "platform/platform_testing.h"

namespace ornavel::platform {
namespace {

constexpr char kPathSeparator = '\\';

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

// Appends what fgets delivers, line by line, to text. A line longer than the
// buffer takes several calls. fgets does not say how much it read, and a NUL
// in the file hides the line's end from strlen; so the buffer is kept filled
// with 0xFF beyond what the last call wrote, and the terminating NUL is the
// last byte that is not 0xFF.
void ReadLines(FILE* file, std::string* text) {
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
    text->append(chunk, length);
    memset(chunk, kUnwritten, length + 1);
  }
}

}  // namespace

std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string path;
  path.reserve(directory.size() + 1 + name.size());
  path.append(directory).append(1, kPathSeparator).append(name);
  return path;
}

bool Exists(const std::string& path) { return _access(path.c_str(), 0) == 0; }

bool ReadText(const std::string& path, std::string* text) {
  File file(fopen(path.c_str(), "r"));
  if (!file) return false;
  text->clear();
  ReadLines(file.get(), text);
  return true;
}

bool WriteText(const std::string& path, const std::string& text) {
  File file(fopen(path.c_str(), "w"));
  if (!file) return false;
  // The text holds no NUL: it is made of the table's C strings.
  bool written = fputs(text.c_str(), file.get()) >= 0;
  written = fflush(file.get()) == 0 && written;
  return fclose(file.release()) == 0 && written;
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

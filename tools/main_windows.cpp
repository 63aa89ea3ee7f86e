// The tool's entry point on Windows: the command line as typed, in UTF-16,
// taken into the code page that the library's char* interface and the node
// file use. An argument that the code page cannot carry exactly is refused,
// by its place, rather than stored with "?" in it.

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "main.h"
#include "status.h"

namespace {

// The UTF-16 text of an argument in the ANSI code page, into narrow. False
// where the code page cannot carry it exactly: best-fit mappings (é for e
// acute is exact, but ∞ for 8 is not) and default characters ("?") are what
// make text change on the way.
bool ToCodePage(const wchar_t* wide, std::string* narrow) {
  const bool utf8 = GetACP() == CP_UTF8;
  const DWORD flags = utf8 ? 0 : WC_NO_BEST_FIT_CHARS;
  BOOL lossy = FALSE;
  const int size =
      WideCharToMultiByte(CP_ACP, flags, wide, -1, nullptr, 0, nullptr, utf8 ? nullptr : &lossy);
  if (size <= 0 || lossy) return false;
  narrow->assign(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, flags, wide, -1, narrow->data(), size, nullptr, nullptr);
  narrow->pop_back();  // the terminating NUL
  return true;
}

}  // namespace

int wmain(int argc, wchar_t** wide_argv) {
  std::vector<std::string> args(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    if (!ToCodePage(wide_argv[i], &args[i])) {
      std::fprintf(stderr,
                   "ornavel: argument %d holds characters that code page %u cannot carry, "
                   "and the library takes its identifiers, data and paths in that code page\n",
                   i, GetACP());
      return ornavel::tool::kBadInput;
    }
  }
  return ornavel::tool::Main(std::move(args));
}

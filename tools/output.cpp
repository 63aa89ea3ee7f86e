#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shown_text.h"
#include "status.h"

namespace ornavel::tool {
namespace {

int first_error = 0;

}  // namespace

void Print(std::string_view text) {
  if (first_error != 0 || text.empty()) return;
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
    first_error = errno != 0 ? errno : EIO;
  }
}

void Warn(std::string_view message) {
  std::fflush(stdout);  // what was printed before it comes first
  std::fprintf(stderr, "ornavel: %s\n", ControlsEscaped(message).c_str());
}

void FinishOutput(std::string_view what_else) {
  if (first_error == 0 && std::fflush(stdout) != 0) first_error = errno != 0 ? errno : EIO;
  if (first_error == 0) return;
  // Where SIGPIPE is ignored, a reader that left shows as EPIPE instead.
  if (first_error == EPIPE && what_else.empty()) std::exit(kFileError);
  throw Failure(kFileError, "cannot write standard output: " +
                                std::string(std::strerror(first_error)) + std::string(what_else));
}

}  // namespace ornavel::tool

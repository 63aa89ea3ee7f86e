#include "output.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shown_text.h"
#include "status.h"
#include "system.h"

namespace ornavel::tool {
namespace {

int first_error = 0;

// What Print took and has not written yet.
std::string& Pending() {
  static std::string pending;
  return pending;
}

constexpr std::size_t kFlushAt = 64 * 1024;

void WritePending() {
  std::string& pending = Pending();
  if (first_error == 0 && !pending.empty()) first_error = WriteAll(stdout, pending);
  pending.clear();
}

}  // namespace

void Print(std::string_view text) {
  if (first_error != 0 || text.empty()) return;
  std::string& pending = Pending();
  pending.append(text);
  if (pending.size() >= kFlushAt) WritePending();
}

void Say(std::string_view message) {
  WritePending();  // what was printed before it comes first
  const std::string line = "ornavel: " + ControlsEscaped(message) + "\n";
  static_cast<void>(WriteAll(stderr, line));
}

void FinishOutput(std::string_view what_else) {
  WritePending();
  if (first_error == 0) return;
  // Where SIGPIPE is ignored, a reader that left shows as EPIPE instead.
  if (first_error == EPIPE && what_else.empty()) std::exit(kFileError);
  throw Failure(kFileError, "cannot write standard output: " +
                                std::string(std::strerror(first_error)) + std::string(what_else));
}

}  // namespace ornavel::tool

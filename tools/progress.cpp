#include "progress.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <string>

#include "shown_text.h"
#include "system.h"

namespace ornavel::tool {
namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kQuiet = std::chrono::seconds(1);              // before the first line
constexpr auto kInterval = std::chrono::milliseconds(200);   // between two
constexpr std::size_t kLinesBetweenLooks = 16384;

}  // namespace

Progress::Progress(std::string what, bool shown)
    : what_(ControlsEscaped(what)), shown_(shown), start_(Clock::now()), last_(start_) {}

Progress::~Progress() {
  // The line is cleared, so that what follows on the terminal starts clean:
  // by overwriting it with spaces where the terminal is dumb and takes no
  // escape sequence, as git does.
  if (printed_ == 0) return;
  const char* term = std::getenv("TERM");
  if (term != nullptr && std::strcmp(term, "dumb") == 0) {
    static_cast<void>(WriteAll(stderr, "\r" + std::string(printed_, ' ') + "\r"));
  } else {
    static_cast<void>(WriteAll(stderr, "\r\033[K"));
  }
}

void Progress::Show(std::size_t count) {
  next_ = count + kLinesBetweenLooks;
  const Clock::time_point now = Clock::now();
  if (now - start_ < kQuiet || now - last_ < kInterval) return;
  last_ = now;
  const std::string line = "\rornavel: " + what_ + ": " + std::to_string(count) + " lines";
  static_cast<void>(WriteAll(stderr, line));
  printed_ = line.size() - 1;
}

}  // namespace ornavel::tool

#include "progress.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shown_text.h"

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
    std::fprintf(stderr, "\r%*s\r", static_cast<int>(printed_), "");
  } else {
    std::fputs("\r\033[K", stderr);
  }
}

void Progress::Show(std::size_t count) {
  next_ = count + kLinesBetweenLooks;
  const Clock::time_point now = Clock::now();
  if (now - start_ < kQuiet || now - last_ < kInterval) return;
  last_ = now;
  const int length = std::fprintf(stderr, "\rornavel: %s: %zu lines", what_.c_str(), count);
  std::fflush(stderr);
  if (length > 1) printed_ = static_cast<std::size_t>(length - 1);
}

}  // namespace ornavel::tool

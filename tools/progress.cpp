#include "progress.h"

#include <cstdio>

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
  // The line is cleared, so that what follows on the terminal starts clean.
  if (printed_) std::fputs("\r\033[K", stderr);
}

void Progress::Show(std::size_t count) {
  next_ = count + kLinesBetweenLooks;
  const Clock::time_point now = Clock::now();
  if (now - start_ < kQuiet || now - last_ < kInterval) return;
  last_ = now;
  std::fprintf(stderr, "\rornavel: %s: %zu lines", what_.c_str(), count);
  std::fflush(stderr);
  printed_ = true;
}

}  // namespace ornavel::tool

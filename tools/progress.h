// A line on standard error that shows how far long work has come, where
// standard error is a terminal: "ornavel: reading FILE: 350000 lines".

#ifndef ORNAVEL_TOOLS_PROGRESS_H_
#define ORNAVEL_TOOLS_PROGRESS_H_

#include <chrono>
#include <cstddef>
#include <string>

namespace ornavel::tool {

class Progress {
 public:
  // Shows nothing unless shown, nor before about a second has passed.
  Progress(std::string what, bool shown);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  // The work has come to count lines. Cheap: it looks at the clock only
  // every few thousand.
  void Lines(std::size_t count) {
    if (shown_ && count >= next_) Show(count);
  }

 private:
  void Show(std::size_t count);

  std::string what_;
  bool shown_;
  std::size_t printed_ = 0;  // the length of the line shown last, if any
  std::size_t next_ = 0;
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace ornavel::tool

#endif  // ORNAVEL_TOOLS_PROGRESS_H_

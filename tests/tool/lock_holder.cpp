// Holds a node file until its standard input ends, as another program would,
// so that the tool's tests can meet it:
//   ornavel_lock_holder [--abandon | --read | --write] FILE
// By default it holds the tool's own lock on FILE, as a change does; with
// --reader, as a reader does. With
// --abandon, the lock is taken by a thread that ends without letting it go,
// which on Windows leaves the lock abandoned while this process lives (the
// way a run that was killed leaves it to one that waits). With --read or
// --write it holds FILE open for reading or for writing, sharing reading and
// writing as fopen does, as a host that loads or stores it does: on Windows
// a file open so cannot be renamed over. Prints "held" once it holds it.

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include "system.h"

namespace {

// Opens file as a host does; false if it cannot.
bool HoldOpen(const char* file, bool write) {
#ifdef _WIN32
  const HANDLE held = CreateFileA(file, write ? GENERIC_WRITE : GENERIC_READ,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  return held != INVALID_HANDLE_VALUE;  // let go when the process ends
#else
  return ::open(file, write ? O_WRONLY : O_RDONLY) >= 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (argc != 2 && mode != "--abandon" && mode != "--read" && mode != "--write" &&
      mode != "--reader") {
    std::fprintf(stderr,
                 "usage: ornavel_lock_holder [--abandon | --reader | --read | --write] FILE\n");
    return 2;
  }
  const char* file = argv[argc - 1];
  using ornavel::tool::FileLock;
  try {
    std::unique_ptr<FileLock> lock;
    if (mode == "--read" || mode == "--write") {
      if (!HoldOpen(file, mode == "--write")) {
        std::fprintf(stderr, "ornavel_lock_holder: cannot open %s\n", file);
        return 3;
      }
    } else if (mode == "--abandon") {
      std::exception_ptr failure;
      std::thread([&] {
        try {
          new FileLock(file, FileLock::Mode::kChange, /*wait=*/true);  // never let go
        } catch (...) {
          failure = std::current_exception();
        }
      }).join();
      if (failure) std::rethrow_exception(failure);
    } else {
      const auto kind = mode == "--reader" ? FileLock::Mode::kRead : FileLock::Mode::kChange;
      lock = std::make_unique<FileLock>(file, kind, /*wait=*/true);
    }
    std::puts("held");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ornavel_lock_holder: %s\n", e.what());
    return 3;
  }
  return 0;
}

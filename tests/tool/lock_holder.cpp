// Holds the tool's own lock on a directory until its standard input ends,
// so that the tool's tests can meet a run that is changing the file:
//   ornavel_lock_holder [--abandon] DIR
// Prints "held" once it holds the lock. With --abandon, the lock is taken
// by a thread that ends without letting it go, which on Windows leaves the
// lock abandoned while this process lives (the way a run that was killed
// leaves it to one that waits).

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <thread>

#include "system.h"

int main(int argc, char** argv) {
  const bool abandon = argc == 3 && std::strcmp(argv[1], "--abandon") == 0;
  if (argc != 2 && !abandon) {
    std::fprintf(stderr, "usage: ornavel_lock_holder [--abandon] DIR\n");
    return 2;
  }
  const char* dir = argv[argc - 1];
  try {
    std::unique_ptr<ornavel::tool::DirectoryLock> lock;
    if (abandon) {
      std::exception_ptr failure;
      std::thread([&] {
        try {
          new ornavel::tool::DirectoryLock(dir, /*wait=*/true);  // never let go
        } catch (...) {
          failure = std::current_exception();
        }
      }).join();
      if (failure) std::rethrow_exception(failure);
    } else {
      lock = std::make_unique<ornavel::tool::DirectoryLock>(dir, /*wait=*/true);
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

// A directory for the fuzz targets' files, in memory where the system has one.

#ifndef ORNAVEL_TESTS_FUZZ_SCRATCH_DIR_H_
#define ORNAVEL_TESTS_FUZZ_SCRATCH_DIR_H_

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

inline const std::string& ScratchDir() {
  static const std::string dir = [] {
    std::string pattern =
        (access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + std::string("/ornavel-fuzz-XXXXXX");
    if (mkdtemp(pattern.data()) == nullptr) {
      std::perror("mkdtemp");
      abort();
    }
    return pattern;
  }();
  return dir;
}

#endif  // ORNAVEL_TESTS_FUZZ_SCRATCH_DIR_H_

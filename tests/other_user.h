// Runs a test program as an ordinary user, so that modes bind: as root,
// as uid and gid 65534 ("nobody"), in a scratch folder of its own made
// before the rights drop, whatever TMPDIR allows others (a packager's may
// be 0755 and root's); as anyone else, as it is. POSIX only.

#ifndef ORNAVEL_TESTS_OTHER_USER_H_
#define ORNAVEL_TESTS_OTHER_USER_H_

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

namespace ornavel_test {

// The user that a test program run as root acts as.
inline constexpr uid_t kOtherUser = 65534;
inline constexpr gid_t kOtherGroup = 65534;

// tests' status, run as an ordinary user. As root: 100 where the rights
// cannot be dropped, 101 where the folder cannot be made.
inline int RunAsOrdinaryUser(const std::function<int()>& tests) {
  if (::geteuid() != 0) return tests();
  std::string folder = (std::filesystem::temp_directory_path() / "ornavel-tests-XXXXXX").string();
  if (::mkdtemp(folder.data()) == nullptr ||
      ::chown(folder.c_str(), kOtherUser, kOtherGroup) != 0) {
    return 101;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(kOtherGroup) != 0 || ::setuid(kOtherUser) != 0) ::_exit(100);
    ::setenv("TMPDIR", folder.c_str(), 1);
    const int status = tests();
    std::fflush(nullptr);
    ::_exit(status);
  }
  int status = 0;
  const bool waited = child > 0 && ::waitpid(child, &status, 0) == child;
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  if (!waited) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace ornavel_test

#endif  // ORNAVEL_TESTS_OTHER_USER_H_

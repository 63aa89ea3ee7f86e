// Helpers shared by the tests: a clean state, a scratch directory, raw files.

#ifndef ORNAVEL_TESTS_TEST_SUPPORT_H_
#define ORNAVEL_TESTS_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "ornavel.h"

namespace ornavel_test {

namespace fs = std::filesystem;

#if defined(_WIN32)
inline constexpr char kSeparator = '\\';
#else
inline constexpr char kSeparator = '/';
#endif

// A new empty directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir() {
    std::random_device random;
    for (;;) {
      path_ = fs::temp_directory_path() /
              ("ornavel-test-" + std::to_string(random()) + std::to_string(random()));
      if (fs::create_directory(path_)) break;
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }

  const fs::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  // The node file of this directory.
  std::string file() const { return (path_ / "dispid.dat").string(); }

 private:
  fs::path path_;
};

inline std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The data of nodeId as GetNodeData gives it, or "<absent>".
inline std::string DataOf(const std::string& nodeId) {
  char out[256];
  if (!Ornavel::GetNodeData(nodeId.c_str(), out)) return "<absent>";
  return out;
}

// Every test starts from an empty table and empty stream lists. The node
// file's path cannot be reset; CTest runs each test in a new process.
class CleanState : public ::testing::Test {
 protected:
  void SetUp() override { Ornavel::Clean(); }
  void TearDown() override { Ornavel::Clean(); }
};

}  // namespace ornavel_test

#endif  // ORNAVEL_TESTS_TEST_SUPPORT_H_

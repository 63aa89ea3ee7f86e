// The POSIX build translates text mode itself. Here, on Windows, its
// translation is checked against the C runtime's own text mode, on generated
// bytes: what fputs puts on disk, and what fgets delivers from the disk.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "file/text_mode.h"

namespace ornavel {
namespace {

namespace fs = std::filesystem;

// Bytes around the special ones: CR, LF, 0x1A, "=", high bytes; never NUL,
// which fputs and fgets cannot carry.
std::vector<std::string> GeneratedCases() {
  // "a\x1a" "b" is two literals because a hex escape takes in every hex digit after it, and b is
  // one.
  std::vector<std::string> cases = {
      "", "\r", "\n", "\r\n", "\n\r", "\r\r\n", "a\r", "a=b\r\nc=d\r", "\x1a",
      "a\x1a" "b", "a\r\x1a\n", "=\n=", std::string(10000, 'x') + "\r\n" + std::string(20000, 'y'),
      std::string(70000, 'L') + "\r", "\x80\xff\xfe\r\n\x81",
  };
  std::string all_bytes;
  for (int c = 1; c < 256; ++c) all_bytes += static_cast<char>(c);
  cases.push_back(all_bytes);

  const char special[] = {'\r', '\n', '\x1a', '=', 'a', 'Z', '\x80', '\xff', ' '};
  // The fixed seed gives the same cases on every run, so a failure can be repeated.
  std::mt19937 random(20261222);
  for (int i = 0; i < 400; ++i) {
    // Eight of the 400 cases (i = 0, 50, ... 350) are 10000 to 29999 bytes long; the others have 0
    // to 63.
    const std::size_t length =
        i % 50 == 0 ? 10000 + random() % 20000 : random() % 64;
    std::string bytes;
    for (std::size_t j = 0; j < length; ++j) {
      // One byte in four, on average, comes from the whole range 1 to 255 and the rest from the
      // special ones, so that CR, LF and 0x1A often meet.
      const unsigned pick = random() % 4;
      bytes += pick == 0 ? static_cast<char>(1 + random() % 255)
                         : special[random() % sizeof special];
    }
    if (i % 3 == 0) bytes += '\r';  // a CR at the very end
    cases.push_back(bytes);
  }
  return cases;
}

std::string Printable(const std::string& bytes) {
  std::string shown;
  // Unsigned, so that byte 0x80 prints as \x80; a negative char would widen to FFFFFF80 and
  // overrun the two digits.
  for (unsigned char c : bytes.substr(0, 60)) {
    char hex[8];
    std::snprintf(hex, sizeof hex, c < 32 || c > 126 ? "\\x%02X" : "%c", c);
    shown += hex;
  }
  return shown + (bytes.size() > 60 ? "..." : "");
}

class RuntimeTextMode : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = (fs::temp_directory_path() /
             ("ornavel-text-mode-" + std::to_string(std::random_device()())))
                .string();
  }
  void TearDown() override { std::remove(path_.c_str()); }

  // The file is closed before ReadRaw opens it again, since fputs may leave bytes in the stream's
  // buffer until then.
  std::string WriteThroughRuntime(const std::string& text) {
    FILE* file = std::fopen(path_.c_str(), "w");
    EXPECT_NE(file, nullptr);
    std::fputs(text.c_str(), file);
    std::fclose(file);
    return ReadRaw();
  }

  // Writes in binary mode so that the bytes reach the disk exactly as given, and only the reading
  // goes through text mode.
  std::string ReadThroughRuntime(const std::string& bytes) {
    FILE* raw = std::fopen(path_.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), raw);
    std::fclose(raw);
    FILE* file = std::fopen(path_.c_str(), "r");
    EXPECT_NE(file, nullptr);
    std::string text;
    // Longer than the longest case, 70001 bytes, so fgets never has to split a line.
    std::vector<char> line(100000);
    while (std::fgets(line.data(), static_cast<int>(line.size()), file)) text += line.data();
    std::fclose(file);
    return text;
  }

  std::string ReadRaw() {
    FILE* file = std::fopen(path_.c_str(), "rb");
    std::string bytes;
    char block[4096];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, n);
    std::fclose(file);
    return bytes;
  }

  std::string path_;
};

TEST_F(RuntimeTextMode, WritingMatchesTheRuntime) {
  for (const std::string& text : GeneratedCases()) {
    EXPECT_EQ(TextToDisk(text), WriteThroughRuntime(text)) << Printable(text);
  }
}

// The same strings now stand for bytes on disk, not for text: here a 0x1A ends the reading, where
// the test above expects what follows it to be written too.
TEST_F(RuntimeTextMode, ReadingMatchesTheRuntime) {
  for (const std::string& bytes : GeneratedCases()) {
    EXPECT_EQ(DiskToText(bytes), ReadThroughRuntime(bytes)) << Printable(bytes);
  }
}

}  // namespace
}  // namespace ornavel

// The version that Windows shows in the properties of ornavel.dll and
// ornavel.exe is the project's.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// The file beside this test program.
std::string Beside(const char* name) {
  char self[MAX_PATH];
  // A null module means the running program; the size returned leaves out the closing NUL.
  const DWORD size = GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string path(self, size);
  // Keeps the path up to and including its last separator. With none, npos + 1 wraps to 0 and the
  // name stands alone.
  return path.substr(0, path.find_last_of("\\/") + 1) + name;
}

class VersionInfo : public testing::TestWithParam<const char*> {};

TEST_P(VersionInfo, IsTheProjectsVersion) {
  const std::string path = Beside(GetParam());
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  ASSERT_NE(size, 0u) << path << " has no version resource";
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, info.data()));

  // Will point into info, so it is valid only while that buffer lives.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  // Each 32-bit half packs two numbers: 0x00010002 in the MS half gives "1.2". The fourth number,
  // the low word of the LS half, is not compared.
  const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(numbers, ORNAVEL_EXPECTED_VERSION);
  EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);

  for (const char* field : {"FileVersion", "ProductVersion"}) {
    char* text = nullptr;
    // The strings are stored apart from the fixed numbers and could differ from them, so they are
    // checked as well.
    const std::string key = std::string("\\StringFileInfo\\040904B0\\") + field;
    ASSERT_TRUE(VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&text), &length))
        << field;
    EXPECT_STREQ(text, ORNAVEL_EXPECTED_VERSION) << field;
  }
}

INSTANTIATE_TEST_SUITE_P(Files, VersionInfo, testing::Values("ornavel.dll", "ornavel.exe"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           // A test name may not hold a dot. Both names have theirs at index 7,
                           // after "ornavel", so "ornavel.dll" becomes "ornavel_dll"; a file name
                           // of another form needs another rule.
                           return std::string(info.param).replace(7, 1, "_");
                         });

}  // namespace

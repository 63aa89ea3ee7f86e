// Store under faults: a write that fails, files and directories the process
// may not write, links, and a writer killed at any moment. The node file
// always holds either its old content or the whole new one.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>
#endif

#include "ornavel.h"
#include "test_support.h"

namespace ornavel_test {
namespace {

using NodeFileFaults = CleanState;

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

const std::vector<std::string> kOnlyTheNodeFile = {"dispid.dat"};

// Identifiers shaped like GUID identifiers, data of 10 to 60 characters.
void AddManyNodes(int count) {
  for (int i = 0; i < count; ++i) {
    char id[40];
    std::snprintf(id, sizeof id, "%08X-0000-4000-8000-%012X",
                  static_cast<unsigned>(i) * 2654435761u, static_cast<unsigned>(i));
    const std::string data = "node " + std::to_string(i) + std::string(5 + i % 51, 'x');
    Ornavel::AddNode(id, data.c_str());
  }
}

// The file a writer leaves that stores base with one more entry, generation,
// counting up: checks that it is base or one of those tables, none older
// than seen, and moves seen on. Empty if it is, else what is wrong.
std::string CheckGeneration(const std::string& bytes, const std::string& base, long* seen) {
  if (bytes == base) return *seen == -1 ? "" : "the file went back to an older table";
  const std::string prefix = base + "generation=";
  if (bytes.size() <= prefix.size() + 2 || bytes.compare(0, prefix.size(), prefix) != 0 ||
      bytes.compare(bytes.size() - 2, 2, "\r\n") != 0) {
    return "neither the first nor a later table: " + std::to_string(bytes.size()) + " bytes";
  }
  const std::string number = bytes.substr(prefix.size(), bytes.size() - prefix.size() - 2);
  if (number.find_first_not_of("0123456789") != std::string::npos) return "generation " + number;
  const long generation = std::stol(number);
  if (generation < *seen) return "generation " + number + " after " + std::to_string(*seen);
  *seen = generation;
  return "";
}

TEST_F(NodeFileFaults, StoreLeavesNothingButTheNodeFile) {
  TempDir dir;
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode("a", "1");
  Ornavel::Store();
  Ornavel::AddNode("b", "2");
  Ornavel::Store();
  EXPECT_EQ(FilesIn(dir.path()), kOnlyTheNodeFile);
  EXPECT_EQ(ReadBytes(dir.file()), "a=1\r\nb=2\r\n");
}

TEST_F(NodeFileFaults, AReadOnlyFileIsLeftAsItIs) {
  TempDir dir;
  WriteBytes(dir.file(), "old=1\r\n");
  fs::permissions(dir.file(),
                  fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
#if !defined(_WIN32)
  if (::geteuid() == 0) GTEST_SKIP() << "root writes read-only files";
#endif
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode("new", "2");
  Ornavel::Close();
  fs::permissions(dir.file(), fs::perms::owner_write, fs::perm_options::add);
  EXPECT_EQ(ReadBytes(dir.file()), "old=1\r\n");
  EXPECT_EQ(FilesIn(dir.path()), kOnlyTheNodeFile);
  EXPECT_EQ(Ornavel::HasNode("old"), 0);  // Close empties the table all the same
}

#if defined(_WIN32)

constexpr int kKillTestNodes = 20000;
constexpr char kKillTestDirectory[] = "ORNAVEL_KILL_TEST_DIRECTORY";
constexpr char kKillTestGeneration[] = "ORNAVEL_KILL_TEST_GENERATION";

// Started again by the kill test with the directory in its environment,
// this program does nothing but store, one generation after another, until
// it is ended.
const bool kStoresUntilEnded = [] {
  const char* directory = std::getenv(kKillTestDirectory);
  if (directory == nullptr) return false;
  AddManyNodes(kKillTestNodes);
  Ornavel::OpenCreate(directory);
  for (long generation = std::atol(std::getenv(kKillTestGeneration));; ++generation) {
    Ornavel::AddNode("generation", std::to_string(generation).c_str());
    Ornavel::Store();
  }
}();

// The Windows form of the kill test: a child process stores a large table
// over and over and is ended with TerminateProcess at random moments.
TEST_F(NodeFileFaults, AWriterEndedAtAnyMomentLeavesAWholeFile) {
  constexpr int kKills = 12;
  TempDir dir;
  AddManyNodes(kKillTestNodes);
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::Store();
  const std::string base = ReadBytes(dir.file());

  wchar_t program[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, program, MAX_PATH), 0u);
  ASSERT_TRUE(SetEnvironmentVariableA(kKillTestDirectory, dir.str().c_str()));
  const unsigned seed = std::random_device()();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  long seen = -1;
  for (int kill = 0; kill < kKills; ++kill) {
    SetEnvironmentVariableA(kKillTestGeneration, std::to_string(seen + 1).c_str());
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    std::wstring command = L"\"" + std::wstring(program) + L"\" --gtest_list_tests";
    // A start can fail for want of resources on a loaded machine (seen under
    // Wine with every core busy): tried again a few times, after a pause.
    DWORD error = 0;
    for (int attempt = 1; attempt <= 5; ++attempt) {
      if (CreateProcessW(program, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                         &startup, &child)) {
        error = 0;
        break;
      }
      error = GetLastError();
      Sleep(200 * attempt);
    }
    ASSERT_EQ(error, 0u) << "CreateProcessW failed five times, last with error " << error;
    Sleep(200 + random() % 1800);
    TerminateProcess(child.hProcess, 1);
    WaitForSingleObject(child.hProcess, INFINITE);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    ASSERT_EQ(CheckGeneration(ReadBytes(dir.file()), base, &seen), "") << "after kill " << kill;
  }
  SetEnvironmentVariableA(kKillTestDirectory, nullptr);
  EXPECT_GE(seen, 0) << "no store finished between kills";
}

// Its creation time carries over too, where the file system keeps one (under
// Wine it does not).
TEST_F(NodeFileFaults, ReplacingKeepsTheFilesAttributes) {
  TempDir dir;
  WriteBytes(dir.file(), "old=1\r\n");
  const std::wstring file = dir.path() / "dispid.dat";
  ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode("new", "2");
  Ornavel::Store();
  EXPECT_EQ(ReadBytes(dir.file()), "new=2\r\nold=1\r\n");
  WIN32_FILE_ATTRIBUTE_DATA after;
  ASSERT_TRUE(GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &after));
  EXPECT_EQ(after.dwFileAttributes & FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_HIDDEN);
}

// A node file "old=1" loaded into the table, and the entry new=2 added; the
// handle of another program that then opens the file for reading, sharing
// as share says.
HANDLE LoadThenHold(const TempDir& dir, DWORD share) {
  WriteBytes(dir.file(), "old=1\r\n");
  Ornavel::Clean();
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode("new", "2");
  const std::wstring file = dir.path() / "dispid.dat";
  return CreateFileW(file.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Another program holds dispid.dat open for reading through the whole save,
// sharing as it may: the save takes wherever fopen "w" would (the holder
// lets others write), and otherwise the old bytes stay. Nothing is left
// beside the file either way.
TEST_F(NodeFileFaults, AFileHeldOpenIsSavedWhereverFopenWouldWriteIt) {
  struct Case {
    const char* shares;
    DWORD share;
    bool saved;
  };
  const Case cases[] = {
      {"read", FILE_SHARE_READ, false},
      {"read and write", FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {"read, write and delete", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, true},
      {"nothing", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("the holder shares ") + c.shares);
    TempDir dir;
    const HANDLE held = LoadThenHold(dir, c.share);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    Ornavel::Store();
    CloseHandle(held);
    EXPECT_EQ(ReadBytes(dir.file()), c.saved ? "new=2\r\nold=1\r\n" : "old=1\r\n");
    EXPECT_EQ(FilesIn(dir.path()), kOnlyTheNodeFile);
  }
}

// A hold of a moment, as a scanner's, a second host's load or an editor's,
// is waited for: the save replaces the file whole, whether the holder lets
// others write (then the rename waits) or not (then the first open does);
// and a load waits for a holder that shares nothing.
TEST_F(NodeFileFaults, AHoldOfAMomentIsWaitedFor) {
  const struct {
    const char* shares;
    DWORD share;
  } holders[] = {{"read and write", FILE_SHARE_READ | FILE_SHARE_WRITE}, {"read", FILE_SHARE_READ}};
  for (const auto& holder : holders) {
    for (const DWORD hold : {50, 200, 500}) {
      SCOPED_TRACE(std::string("shares ") + holder.shares + ", held for " +
                   std::to_string(hold) + " ms");
      TempDir dir;
      const HANDLE held = LoadThenHold(dir, holder.share);
      ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
      std::thread release([&] {
        Sleep(hold);
        CloseHandle(held);
      });
      Ornavel::Store();
      release.join();
      EXPECT_EQ(ReadBytes(dir.file()), "new=2\r\nold=1\r\n") << "the save gave up";
      EXPECT_EQ(FilesIn(dir.path()), kOnlyTheNodeFile);
    }
  }
  for (const DWORD hold : {50, 500}) {
    SCOPED_TRACE("a load, held for " + std::to_string(hold) + " ms");
    TempDir dir;
    WriteBytes(dir.file(), "old=1\r\n");
    const std::wstring file = dir.path() / "dispid.dat";
    const HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
    std::thread release([&] {
      Sleep(hold);
      CloseHandle(held);
    });
    Ornavel::Clean();
    Ornavel::OpenCreate(dir.str().c_str());
    release.join();
    EXPECT_EQ(Ornavel::HasNode("old"), 1) << "the load gave up";
  }
}

// Held past the wait by a program that lets others write: written in place,
// and a smaller table leaves nothing of the old tail.
TEST_F(NodeFileFaults, AFileHeldPastTheWaitIsWrittenInPlaceAndCut) {
  TempDir dir;
  WriteBytes(dir.file(), "long=" + std::string(1000, 'x') + "\r\nshort=1\r\n");
  Ornavel::OpenCreate(dir.str().c_str());
  char id[] = "long";
  Ornavel::RemoveNode(id);
  const std::wstring file = dir.path() / "dispid.dat";
  const HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
  Ornavel::Store();
  CloseHandle(held);
  EXPECT_EQ(ReadBytes(dir.file()), "short=1\r\n");
  EXPECT_EQ(FilesIn(dir.path()), kOnlyTheNodeFile);
}

// A host that has the file open for writing does not keep a load from
// reading it.
TEST_F(NodeFileFaults, AFileOpenForWritingElsewhereIsRead) {
  TempDir dir;
  WriteBytes(dir.file(), "old=1\r\n");
  const std::wstring file = dir.path() / "dispid.dat";
  const HANDLE writer = CreateFileW(file.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                    nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE) << GetLastError();
  Ornavel::OpenCreate(dir.str().c_str());
  CloseHandle(writer);
  EXPECT_EQ(Ornavel::HasNode("old"), 1);
}

// Makes name in dir a symbolic link to target: the system's own, or under
// Wine, which does not make those, a Unix link, which Wine follows as
// Windows follows its own (Wine runs a Unix program given by its path on
// drive Z:). False, with the reason in *why, where neither can be made.
bool MakeSymbolicLink(const fs::path& dir, const std::string& target, const std::string& name,
                      std::string* why) {
  constexpr DWORD kUnprivileged = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  const fs::path link = dir / name;
  std::string windows_target = target;
  std::replace(windows_target.begin(), windows_target.end(), '/', '\\');
  if (CreateSymbolicLinkA(link.string().c_str(), windows_target.c_str(), kUnprivileged) &&
      fs::exists(link)) {
    return true;
  }
  std::wstring command = L"ln -s " + fs::path(target).wstring() + L" " + fs::path(name).wstring();
  STARTUPINFOW startup = {};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child = {};
  if (!CreateProcessW(L"Z:\\bin\\ln", command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      dir.wstring().c_str(), &startup, &child)) {
    *why = "no symbolic link can be made here (CreateProcessW of ln: error " +
           std::to_string(GetLastError()) + ")";
    return false;
  }
  // Wine tells neither when a Unix program ends nor its status: the link is
  // waited for, for as long as a loaded machine may take to start ln.
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  for (int waited = 0; !fs::exists(link); waited += 10) {
    if (waited >= 60000) {
      *why = "ln made no link in a minute";
      return false;
    }
    Sleep(10);
  }
  return true;
}

// A dispid.dat that is a symbolic link stays one: the file it leads to gets
// the content, as on Linux.
TEST_F(NodeFileFaults, ASymbolicLinkStaysAndItsTargetGetsTheContent) {
  TempDir dir;
  const fs::path work = dir.path() / "work", real = dir.path() / "real";
  fs::create_directories(work);
  fs::create_directories(real);
  WriteBytes(real / "nodes.dat", "old=1\r\n");
  std::string why;
  if (!MakeSymbolicLink(work, "../real/nodes.dat", "dispid.dat", &why)) GTEST_SKIP() << why;
  Ornavel::OpenCreate(work.string().c_str());
  ASSERT_EQ(Ornavel::HasNode("old"), 1);
  Ornavel::AddNode("new", "2");
  Ornavel::Store();
  EXPECT_EQ(ReadBytes(real / "nodes.dat"), "new=2\r\nold=1\r\n") << "the target kept the old bytes";
  EXPECT_EQ(FilesIn(real), std::vector<std::string>{"nodes.dat"});
  EXPECT_EQ(FilesIn(work), kOnlyTheNodeFile);
  // Still a link: what its target holds, it shows.
  WriteBytes(real / "nodes.dat", "later=1\r\n");
  EXPECT_EQ(ReadBytes(work / "dispid.dat"), "later=1\r\n") << "the link became a file";
}

// Every name of a file with hard links gets the new content.
TEST_F(NodeFileFaults, EveryHardLinkGetsTheContent) {
  TempDir dir;
  WriteBytes(dir.file(), "old=1\r\n");
  const std::wstring file = dir.path() / "dispid.dat";
  const std::wstring other = dir.path() / "other.dat";
  ASSERT_TRUE(CreateHardLinkW(other.c_str(), file.c_str(), nullptr)) << GetLastError();
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode("new", "2");
  Ornavel::Store();
  EXPECT_EQ(ReadBytes(dir.file()), "new=2\r\nold=1\r\n");
  EXPECT_EQ(ReadBytes(other), "new=2\r\nold=1\r\n") << "the other name kept the old bytes";
}

// A load that another program's hold on the file cut short leaves the file
// as it is: the table lacks what was not read. A load that reads it whole
// lets Store write again.
TEST_F(NodeFileFaults, ALoadCutShortLeavesTheFileUntilALoadReadsItWhole) {
  TempDir dir;
  WriteBytes(dir.file(), "old=1\r\n");
  const std::wstring file = dir.path() / "dispid.dat";
  HANDLE held = CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE) << GetLastError();
  Ornavel::OpenCreate(dir.str().c_str());
  CloseHandle(held);
  EXPECT_EQ(Ornavel::HasNode("old"), 0) << "the held file was read";
  Ornavel::AddNode("new", "2");
  Ornavel::Store();
  EXPECT_EQ(ReadBytes(dir.file()), "old=1\r\n") << "a cut load was saved over";
  Ornavel::LoadNodes();
  Ornavel::Store();
  EXPECT_EQ(ReadBytes(dir.file()), "new=2\r\nold=1\r\n");
}

// Paths are in the code page of the C runtime's narrow functions: a
// directory whose name has a character of that code page is saved into,
// under that name.
TEST_F(NodeFileFaults, APathInTheCodePageReachesItsDirectory) {
  if (GetACP() != 1252) GTEST_SKIP() << "the code page is " << GetACP() << ", not 1252";
  TempDir dir;
  const std::wstring wide = dir.path() / L"caf\u00e9";
  ASSERT_TRUE(CreateDirectoryW(wide.c_str(), nullptr)) << GetLastError();
  const std::string narrow = dir.str() + "\\caf\xe9";  // é in code page 1252
  Ornavel::OpenCreate(narrow.c_str());
  Ornavel::AddNode("a", "1");
  Ornavel::Store();
  EXPECT_EQ(ReadBytes(fs::path(wide) / L"dispid.dat"), "a=1\r\n");
  Ornavel::Clean();
  Ornavel::LoadNodes();
  EXPECT_EQ(Ornavel::HasNode("a"), 1);
}

#else

// Runs body in a child process, without root's rights when run as root, and
// returns its exit status (or 128 + the signal that ended it).
int RunInChild(const std::function<int()>& body, bool unprivileged = false) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (unprivileged && ::geteuid() == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(100);
    }
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

mode_t ModeOf(const fs::path& path) {
  struct stat st;
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST_F(NodeFileFaults, AWriteThatFailsPartwayKeepsTheOldFile) {
  TempDir dir;
  WriteBytes(dir.file(), "old=1\r\n");
  const int status = RunInChild([&] {
    const rlimit limit = {64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    ::signal(SIGXFSZ, SIG_IGN);
    Ornavel::OpenCreate(dir.str().c_str());
    AddManyNodes(20000);  // some 1 MB
    Ornavel::Store();
    return Ornavel::HasNode("old") ? 0 : 1;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadBytes(dir.file()), "old=1\r\n");
  EXPECT_EQ(FilesIn(dir.path()), kOnlyTheNodeFile);
}

// Stores the table with one more entry, in a child without root's rights.
int StoreNewEntryUnprivileged(const TempDir& dir) {
  return RunInChild(
      [&] {
        Ornavel::OpenCreate(dir.str().c_str());
        Ornavel::AddNode("new", "2");
        Ornavel::Store();
        return 0;
      },
      /*unprivileged=*/true);
}

TEST_F(NodeFileFaults, AFileTheProcessMayNotWriteIsLeftAsItIs) {
  TempDir dir;
  ::chmod(dir.path().c_str(), 0777);
  WriteBytes(dir.file(), "old=1\r\n");
  ::chmod(dir.file().c_str(), 0444);
  EXPECT_EQ(StoreNewEntryUnprivileged(dir), 0);
  EXPECT_EQ(ReadBytes(dir.file()), "old=1\r\n");
  EXPECT_EQ(FilesIn(dir.path()), kOnlyTheNodeFile);
}

// A node file holding bytes that only writing in place can change: the file
// may be written, its directory takes no new file.
void WritableFileInReadOnlyDirectory(const TempDir& dir, const std::string& bytes) {
  WriteBytes(dir.file(), bytes);
  ::chmod(dir.file().c_str(), 0666);
  ::chmod(dir.path().c_str(), 0555);
}

TEST_F(NodeFileFaults, AReadOnlyDirectoryFallsBackToWritingInPlace) {
  TempDir dir;
  WritableFileInReadOnlyDirectory(dir, "old=1\r\n");
  EXPECT_EQ(StoreNewEntryUnprivileged(dir), 0);
  EXPECT_EQ(ReadBytes(dir.file()), "new=2\r\nold=1\r\n");
  EXPECT_EQ(FilesIn(dir.path()), kOnlyTheNodeFile);
}

// A save that wrote nothing, one written in place after a refusal, and a
// load cut short are told to a host's developer: on standard error where
// ORNAVEL_DEBUG asks for it, and nowhere else. Each case runs without
// root's rights, with ORNAVEL_DEBUG as given (null: unset).
TEST_F(NodeFileFaults, WhatAStoreOrALoadDidNotDoIsToldWhereOrnavelDebugAsks) {
  struct Case {
    const char* name;
    void (*make)(const TempDir& dir);
    std::vector<std::string> (*lines)(const std::string& file);
  };
  const Case cases[] = {
      {"a read-only file",
       [](const TempDir& dir) {
         ::chmod(dir.path().c_str(), 0777);
         WriteBytes(dir.file(), "old=1\r\n");
         ::chmod(dir.file().c_str(), 0444);
       },
       [](const std::string& file) {
         return std::vector<std::string>{"ornavel: could not write " + file +
                                         ": Permission denied (open); the old file is kept"};
       }},
      {"a directory that takes no new file",
       [](const TempDir& dir) { WritableFileInReadOnlyDirectory(dir, "old=1\r\n"); },
       [](const std::string& file) {
         return std::vector<std::string>{"ornavel: wrote " + file +
                                         " in place, not by a new file: Permission denied "
                                         "(create a new file)"};
       }},
      {"another user's file, whose owner the saver may not give",
       [](const TempDir& dir) {
         ::chmod(dir.path().c_str(), 0777);
         WriteBytes(dir.file(), "old=1\r\n");
         ::chmod(dir.file().c_str(), 0666);
         ASSERT_EQ(::chown(dir.file().c_str(), 12345, 12345), 0);
       },
       [](const std::string& file) {
         return std::vector<std::string>{"ornavel: wrote " + file +
                                         " in place, not by a new file: could not give the new "
                                         "file who may read the old one"};
       }},
      {"no directory",
       [](const TempDir& dir) { ::chmod(dir.path().c_str(), 0777); },
       [](const std::string& file) {
         return std::vector<std::string>{"ornavel: could not write " + file +
                                         ": No such file or directory (open the directory); "
                                         "no file was made"};
       }},
      {"a cut load",
       [](const TempDir& dir) {
         ::chmod(dir.path().c_str(), 0777);
         fs::create_directory(dir.file());
       },
       [](const std::string& file) {
         return std::vector<std::string>{
             "ornavel: cannot read " + file +
                 ": Is a directory (read); it is not saved over until a load reads it whole",
             "ornavel: did not save " + file +
                 ": its last load was cut (Is a directory (read)); the file is kept until a "
                 "load reads it whole"};
       }},
  };
  for (const Case& c : cases) {
    // Only root makes a file of another user.
    if (std::string(c.name).rfind("another user's", 0) == 0 && ::geteuid() != 0) continue;
    for (const char* debug : {"1", "yes", "0", "", static_cast<const char*>(nullptr)}) {
      SCOPED_TRACE(std::string(c.name) + ", ORNAVEL_DEBUG " + (debug ? debug : "unset"));
      TempDir dir, errors;
      c.make(dir);
      const std::string where = std::string(c.name) == "no directory"
                                    ? (dir.path() / "gone").string()
                                    : dir.str();
      const fs::path error_file = errors.path() / "stderr";
      const int error_fd = ::open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ASSERT_GE(error_fd, 0);
      RunInChild(
          [&] {
            ::dup2(error_fd, 2);
            if (debug != nullptr) {
              ::setenv("ORNAVEL_DEBUG", debug, 1);
            } else {
              ::unsetenv("ORNAVEL_DEBUG");
            }
            Ornavel::OpenCreate(where.c_str());
            Ornavel::AddNode("new", "2");
            Ornavel::Store();
            return 0;
          },
          /*unprivileged=*/true);
      ::close(error_fd);
      std::vector<std::string> told;
      std::istringstream text(ReadBytes(error_file));
      for (std::string line; std::getline(text, line);) told.push_back(line);
      const bool asked = debug != nullptr && *debug != '\0' && std::string(debug) != "0";
      EXPECT_EQ(told, asked ? c.lines(where + "/dispid.dat") : std::vector<std::string>{});
    }
  }
}

// The disk fills up (here: the file size limit) before the old content is
// touched, so the file keeps it whole.
TEST_F(NodeFileFaults, AFullDiskInTheInPlaceFallbackKeepsTheOldFile) {
  TempDir dir;
  WritableFileInReadOnlyDirectory(dir, "old=1\r\n");
  const int status = RunInChild(
      [&] {
        const rlimit limit = {64 * 1024, 64 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::signal(SIGXFSZ, SIG_IGN);
        Ornavel::OpenCreate(dir.str().c_str());
        AddManyNodes(20000);  // some 1 MB
        Ornavel::Store();
        return 0;
      },
      /*unprivileged=*/true);
  EXPECT_EQ(status, 0);
  const std::string bytes = ReadBytes(dir.file());
  EXPECT_TRUE(bytes == "old=1\r\n") << bytes.size() << " bytes: " << bytes.substr(0, 80);
  EXPECT_EQ(FilesIn(dir.path()), kOnlyTheNodeFile);
}

// Written over in place, a smaller table leaves nothing of the old tail.
TEST_F(NodeFileFaults, AnInPlaceStoreOfASmallerTableLeavesNoTail) {
  TempDir dir;
  WritableFileInReadOnlyDirectory(dir, "a=1\r\nb=2\r\nc=3\r\nd=4\r\n");
  const int status = RunInChild(
      [&] {
        Ornavel::OpenCreate(dir.str().c_str());
        for (const char* id : {"b", "c", "d"}) Ornavel::RemoveNode(const_cast<char*>(id));
        Ornavel::Store();
        return 0;
      },
      /*unprivileged=*/true);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(ReadBytes(dir.file()), "a=1\r\n");
  EXPECT_EQ(FilesIn(dir.path()), kOnlyTheNodeFile);
}

TEST_F(NodeFileFaults, ModeAndOwnerCarryOver) {
  TempDir dir;
  WriteBytes(dir.file(), "old=1\r\n");
  ::chmod(dir.file().c_str(), 0640);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(dir.file().c_str(), 65534, 65534), 0);
  }
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::Store();
  EXPECT_EQ(ModeOf(dir.file()), 0640u);
  if (root) {
    struct stat st;
    ::stat(dir.file().c_str(), &st);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
  }

  // A new file gets what fopen "w" gives it: 0666 less the umask.
  TempDir fresh;
  const mode_t previous = ::umask(027);
  Ornavel::OpenCreate(fresh.str().c_str());
  Ornavel::Store();
  ::umask(previous);
  EXPECT_EQ(ModeOf(fresh.file()), 0640u);
}

TEST_F(NodeFileFaults, ASymbolicLinkStaysAndItsTargetGetsTheContent) {
  TempDir dir;
  fs::create_directories(dir.path() / "work");
  fs::create_directories(dir.path() / "real");
  const fs::path link = dir.path() / "work" / "dispid.dat";
  const fs::path target = dir.path() / "real" / "nodes.dat";
  WriteBytes(target, "old=1\r\n");
  fs::create_symlink("../real/nodes.dat", link);
  Ornavel::OpenCreate((dir.path() / "work").c_str());
  Ornavel::AddNode("new", "2");
  Ornavel::Store();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadBytes(target), "new=2\r\nold=1\r\n");
  EXPECT_EQ(FilesIn(dir.path() / "real"), std::vector<std::string>{"nodes.dat"});

  // A link to a file not there yet: the file is made where the link points.
  fs::remove(target);
  Ornavel::Store();
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadBytes(target), "new=2\r\nold=1\r\n");
}

// Links that lead on to further links, each relative to the directory of the
// link that holds it, at different depths: the content reaches the file at
// the end of the chain, and the links stay.
TEST_F(NodeFileFaults, AChainOfRelativeLinksLeadsToItsLastTarget) {
  TempDir dir;
  for (const char* sub : {"work", "a/b", "real"}) fs::create_directories(dir.path() / sub);
  WriteBytes(dir.path() / "real" / "nodes.dat", "old=1\r\n");
  fs::create_symlink("../../real/nodes.dat", dir.path() / "a" / "b" / "link2");
  fs::create_symlink("../a/b/link2", dir.path() / "work" / "dispid.dat");
  Ornavel::OpenCreate((dir.path() / "work").c_str());
  ASSERT_EQ(Ornavel::HasNode("old"), 1);
  Ornavel::AddNode("new", "2");
  Ornavel::Store();
  EXPECT_EQ(ReadBytes(dir.path() / "real" / "nodes.dat"), "new=2\r\nold=1\r\n");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "work" / "dispid.dat"));
  EXPECT_TRUE(fs::is_symlink(dir.path() / "a" / "b" / "link2"));
  EXPECT_EQ(FilesIn(dir.path() / "real"), std::vector<std::string>{"nodes.dat"});
}

// A link to a file whose name is near the longest a directory takes: the
// new file's name does not grow past it, and the file is replaced (a new
// inode), as a link to any other file is.
TEST_F(NodeFileFaults, ALinkToAFileOfALongNameIsSavedByANewFile) {
  // The longest name whose new file's name fits, the shortest that does not,
  // and the longest a directory takes.
  for (const std::size_t length : {247, 248, 255}) {
    SCOPED_TRACE(length);
    TempDir dir;
    const std::string name(length, 'n');
    WriteBytes(dir.path() / name, "old=1\r\n");
    fs::create_symlink(name, dir.path() / "dispid.dat");
    struct stat before;
    ASSERT_EQ(::stat((dir.path() / name).c_str(), &before), 0);
    Ornavel::Clean();
    Ornavel::OpenCreate(dir.str().c_str());
    Ornavel::AddNode("new", "2");
    Ornavel::Store();
    EXPECT_EQ(ReadBytes(dir.path() / name), "new=2\r\nold=1\r\n");
    struct stat after;
    ASSERT_EQ(::stat((dir.path() / name).c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "written in place";
    EXPECT_EQ(FilesIn(dir.path()), (std::vector<std::string>{"dispid.dat", name}));
  }
}

// What the old file had beyond its bytes stays with it: every name of a
// file with hard links gets the new content, and extended attributes are
// carried to the new file.
TEST_F(NodeFileFaults, HardLinksAndExtendedAttributesStay) {
  TempDir dir;
  WriteBytes(dir.file(), "old=1\r\n");
  const fs::path other = dir.path() / "other.dat";
  fs::create_hard_link(dir.file(), other);
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode("new", "2");
  Ornavel::Store();
  EXPECT_EQ(ReadBytes(dir.file()), "new=2\r\nold=1\r\n");
  EXPECT_EQ(ReadBytes(other), "new=2\r\nold=1\r\n") << "the other name kept the old bytes";
  EXPECT_EQ(fs::hard_link_count(dir.file()), 2u);

  fs::remove(other);
  if (::setxattr(dir.file().c_str(), "user.ornavel", "kept", 4, 0) != 0) {
    GTEST_SKIP() << "no user attributes on this file system: " << std::strerror(errno);
  }
  Ornavel::AddNode("newer", "3");
  Ornavel::Store();
  EXPECT_EQ(ReadBytes(dir.file()), "new=2\r\nnewer=3\r\nold=1\r\n");
  char value[16] = {};
  EXPECT_EQ(::getxattr(dir.file().c_str(), "user.ornavel", value, sizeof value), 4);
  EXPECT_STREQ(value, "kept");
}

// A pipe that has the node file's name takes the content as it comes, and
// is still a pipe afterwards.
TEST_F(NodeFileFaults, APipeWithTheNodeFilesNameIsWrittenToAndStaysAPipe) {
  TempDir dir;
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode("a", "1");
  ASSERT_EQ(::mkfifo(dir.file().c_str(), 0600), 0);
  // Its reader is there before the save, so that the save's open does not
  // wait; what the save writes waits in the pipe.
  const int reader = ::open(dir.file().c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  Ornavel::Store();
  char got[64] = {};
  const ssize_t n = ::read(reader, got, sizeof got - 1);
  ::close(reader);
  EXPECT_EQ(n, 5);
  EXPECT_STREQ(got, "a=1\r\n");
  EXPECT_TRUE(fs::is_fifo(dir.file()));
}

// Stores the entry id=2 into dir as the user uid, of the groups given (the
// first its own), in a child process. Its exit status: 0 once stored.
int StoreAs(uid_t uid, const std::vector<gid_t>& groups, const fs::path& dir, const char* id) {
  return RunInChild([&] {
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(groups.front()) != 0 ||
        ::setuid(uid) != 0) {
      return 100;
    }
    Ornavel::OpenCreate(dir.c_str());
    Ornavel::AddNode(id, "2");
    Ornavel::Store();
    return 0;
  });
}

struct Owner {
  uid_t uid;
  gid_t gid;
  mode_t mode;
};

Owner OwnerOf(const fs::path& path) {
  struct stat st = {};
  ::stat(path.c_str(), &st);
  return {st.st_uid, st.st_gid, st.st_mode & 07777};
}

// Another user saves a file that may write it but not give it to its owner,
// or in a directory whose rename rules refuse it: the file is written in
// place, as fopen "w" writes it, so that it keeps its owner, group and mode
// and the save takes. Renaming a new file over it would have handed it to
// the saver (and a sticky directory refuses that rename outright).
TEST_F(NodeFileFaults, AnotherUsersFileIsSavedInPlaceAndKeepsItsOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
  constexpr uid_t kOwner = 12345;
  constexpr gid_t kGroup = 12346;
  const struct {
    const char* name;
    mode_t dir_mode;
    mode_t file_mode;
  } cases[] = {
      {"a member of the file's group", 0775, 0664},
      {"a sticky directory of the group", 01775, 0664},
      {"a sticky directory open to all", 01777, 0666},
      {"a directory open to all", 0777, 0666},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir.file(), "old=1\r\n");
    ASSERT_EQ(::chown(dir.file().c_str(), kOwner, kGroup), 0);
    ASSERT_EQ(::chmod(dir.file().c_str(), c.file_mode), 0);
    ASSERT_EQ(::chown(dir.str().c_str(), 0, kGroup), 0);
    ASSERT_EQ(::chmod(dir.str().c_str(), c.dir_mode), 0);
    // nobody, with the file's group among its groups, and not its primary one
    ASSERT_EQ(StoreAs(65534, {65534, kGroup}, dir.path(), "new"), 0);
    EXPECT_EQ(ReadBytes(dir.file()), "new=2\r\nold=1\r\n");
    const Owner owner = OwnerOf(dir.file());
    EXPECT_EQ(owner.uid, kOwner) << "the file changed hands";
    EXPECT_EQ(owner.gid, kGroup) << "the group changed hands";
    EXPECT_EQ(owner.mode, c.file_mode);
    EXPECT_EQ(FilesIn(dir.path()), kOnlyTheNodeFile);
  }
}

// Drops a capability from this process's sets; false if it cannot.
bool DropCapability(int capability) {
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  const unsigned bit = 1u << (capability % 32);
  data[capability / 32].effective &= ~bit;
  data[capability / 32].permitted &= ~bit;
  data[capability / 32].inheritable &= ~bit;
  return ::syscall(SYS_capset, &header, data) == 0;
}

// Whether this process has a capability in its effective set.
bool HasCapability(int capability) {
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  return ::syscall(SYS_capget, &header, data) == 0 &&
         (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}

ino_t InodeOf(const fs::path& path) {
  struct stat st = {};
  ::stat(path.c_str(), &st);
  return st.st_ino;
}

// A saver that may give a file its owner but not remove another user's
// file in a sticky directory: a new file given away there could not be
// removed once the rename is refused. It is not given away, and the file
// is written in place, with nothing left beside it, and that is told.
TEST_F(NodeFileFaults, ASaverWhoMayGiveButNotRemoveLeavesNothingBeside) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
  TempDir dir, errors;
  WriteBytes(dir.file(), "old=1\r\n");
  ASSERT_EQ(::chown(dir.file().c_str(), 12345, 12345), 0);
  ASSERT_EQ(::chmod(dir.file().c_str(), 0666), 0);
  ASSERT_EQ(::chown(dir.str().c_str(), 12347, 12347), 0);
  ASSERT_EQ(::chmod(dir.str().c_str(), 01777), 0);
  const fs::path told = errors.path() / "stderr";
  const int status = RunInChild([&] {
    if (!DropCapability(CAP_FOWNER)) return 100;
    const int told_fd = ::open(told.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (told_fd < 0 || ::dup2(told_fd, 2) < 0) return 101;
    ::setenv("ORNAVEL_DEBUG", "1", 1);
    Ornavel::OpenCreate(dir.str().c_str());
    Ornavel::AddNode("new", "2");
    Ornavel::Store();
    return 0;
  });
  if (status == 100) GTEST_SKIP() << "cannot drop CAP_FOWNER here";
  ASSERT_EQ(status, 0);
  EXPECT_EQ(ReadBytes(dir.file()), "new=2\r\nold=1\r\n");
  EXPECT_EQ(OwnerOf(dir.file()).uid, 12345u);
  EXPECT_EQ(FilesIn(dir.path()), kOnlyTheNodeFile);
  EXPECT_EQ(ReadBytes(told), "ornavel: wrote " + dir.file() +
                                 " in place, not by a new file: could not give the new file the "
                                 "old one's owner and still be able to remove it\n");
}

// A saver that may give any file its owner and remove any file (root)
// renames a new file that has the old one's owner, group and mode, in any
// directory: nothing refused the rename, so nothing sends it in place.
TEST_F(NodeFileFaults, ASaverWhoMayGiveAndRemoveReplacesAnotherUsersFile) {
  if (::geteuid() != 0 || !HasCapability(CAP_FOWNER) || !HasCapability(CAP_CHOWN)) {
    GTEST_SKIP() << "needs root, who may give and remove any file";
  }
  const struct {
    const char* name;
    uid_t dir_owner;
    mode_t dir_mode;
  } cases[] = {
      {"a sticky directory of a third user", 12347, 01777},
      {"the file owner's own directory", 12345, 0755},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir.file(), "old=1\r\n");
    ASSERT_EQ(::chown(dir.file().c_str(), 12345, 12346), 0);
    ASSERT_EQ(::chmod(dir.file().c_str(), 0640), 0);
    ASSERT_EQ(::chown(dir.str().c_str(), c.dir_owner, c.dir_owner), 0);
    ASSERT_EQ(::chmod(dir.str().c_str(), c.dir_mode), 0);
    const ino_t before = InodeOf(dir.file());
    ASSERT_EQ(RunInChild([&] {
                Ornavel::OpenCreate(dir.str().c_str());
                Ornavel::AddNode("new", "2");
                Ornavel::Store();
                return 0;
              }),
              0);
    EXPECT_EQ(ReadBytes(dir.file()), "new=2\r\nold=1\r\n");
    EXPECT_NE(InodeOf(dir.file()), before) << "written in place, though nothing refused a new file";
    const Owner owner = OwnerOf(dir.file());
    EXPECT_EQ(owner.uid, 12345u);
    EXPECT_EQ(owner.gid, 12346u);
    EXPECT_EQ(owner.mode, 0640u);
    EXPECT_EQ(FilesIn(dir.path()), kOnlyTheNodeFile);
  }
}

// The group decides as the owner does: a saver who owns the file but is no
// member of its group cannot give a new file that group, so the file is
// written in place and keeps it; root, who may give any group, renames a
// new file that has it.
TEST_F(NodeFileFaults, TheFilesGroupStaysWhetherOrNotTheSaverMayGiveIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make files of other users";
  const struct {
    const char* name;
    uid_t owner, saver;
    gid_t group;
    bool renamed;
  } cases[] = {
      {"an owner of another group", 65534, 65534, 0, false},
      {"root, the file of another group", 0, 0, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    WriteBytes(dir.file(), "old=1\r\n");
    ASSERT_EQ(::chown(dir.file().c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(dir.file().c_str(), 0640), 0);
    ASSERT_EQ(::chown(dir.str().c_str(), c.owner, c.owner == 0 ? 0 : 65534), 0);
    struct stat before;
    ASSERT_EQ(::stat(dir.file().c_str(), &before), 0);
    ASSERT_EQ(StoreAs(c.saver, {c.saver == 0 ? gid_t{0} : gid_t{65534}}, dir.path(), "new"), 0);
    EXPECT_EQ(ReadBytes(dir.file()), "new=2\r\nold=1\r\n");
    const Owner owner = OwnerOf(dir.file());
    EXPECT_EQ(owner.uid, c.owner);
    EXPECT_EQ(owner.gid, c.group) << "the group changed hands";
    EXPECT_EQ(owner.mode, 0640u);
    struct stat after;
    ASSERT_EQ(::stat(dir.file().c_str(), &after), 0);
    EXPECT_EQ(after.st_ino != before.st_ino, c.renamed) << "renamed, or written in place";
    EXPECT_EQ(FilesIn(dir.path()), kOnlyTheNodeFile);
  }
}

// A new file in a setgid directory takes the directory's group; the saved
// file keeps its own, so that the directory's group gains no access.
TEST_F(NodeFileFaults, ASetgidDirectoryDoesNotTakeTheFilesGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a directory another group";
  TempDir dir;
  WriteBytes(dir.file(), "old=1\r\n");
  ASSERT_EQ(::chmod(dir.file().c_str(), 0640), 0);
  ASSERT_EQ(::chown(dir.str().c_str(), 0, 3001), 0);
  ASSERT_EQ(::chmod(dir.str().c_str(), 02775), 0);
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode("new", "2");
  Ornavel::Store();
  EXPECT_EQ(ReadBytes(dir.file()), "new=2\r\nold=1\r\n");
  const Owner owner = OwnerOf(dir.file());
  EXPECT_EQ(owner.gid, ::getegid()) << "the directory's group took the file";
  EXPECT_EQ(owner.mode, 0640u);
}

// A dispid.dat that is a bind mount of another file, as a container's volume
// of one file is, cannot be renamed over (EBUSY); it is written in place,
// and the file it shows gets the content.
TEST_F(NodeFileFaults, ABindMountedFileIsWrittenInPlace) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
  TempDir dir;
  const fs::path source = dir.path() / "volume.dat";
  const fs::path work = dir.path() / "work";
  fs::create_directory(work);
  WriteBytes(source, "old=1\r\n");
  WriteBytes(work / "dispid.dat", "");
  if (::mount(source.c_str(), (work / "dispid.dat").c_str(), "none", MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "cannot bind-mount a file here: " << std::strerror(errno);
  }
  Ornavel::OpenCreate(work.c_str());
  Ornavel::AddNode("new", "2");
  Ornavel::Store();
  const std::vector<std::string> files = FilesIn(work);
  ::umount((work / "dispid.dat").c_str());
  EXPECT_EQ(ReadBytes(source), "new=2\r\nold=1\r\n");
  EXPECT_EQ(files, kOnlyTheNodeFile);
}

// A disk too full for a second copy of the file, where the new content fits
// the old file's room: the new file runs out of space, and the old one is
// written in place instead.
TEST_F(NodeFileFaults, AFullDiskWhereTheTableFitsTheOldFileTakesTheSave) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  TempDir dir;
  if (::mount("tmpfs", dir.str().c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  std::string old;
  for (int i = 0; old.size() < 196000; ++i) old += "k" + std::to_string(100000 + i) + "=aaaa\r\n";
  WriteBytes(dir.file(), old);
  {
    // The rest of the room, filled to the last byte.
    std::FILE* filler = std::fopen((dir.path() / "filler").c_str(), "wb");
    const std::string block(4096, 'f');
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
           std::fflush(filler) == 0) {
    }
    std::fclose(filler);
  }
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode("k100000", "bbbb");  // of the same length
  Ornavel::Store();
  const std::string content = ReadBytes(dir.file());
  const std::vector<std::string> files = FilesIn(dir.path());
  ::umount(dir.str().c_str());
  std::string expected = old;
  expected.replace(expected.find("aaaa"), 4, "bbbb");
  EXPECT_TRUE(content == expected) << "the save did not take: " << content.substr(0, 40);
  EXPECT_EQ(files, (std::vector<std::string>{"dispid.dat", "filler"}));
}

// A load cut by an error leaves that file alone, and no other: with a
// relative directory, a change of the working directory afterwards makes
// the path name another file, which Store writes.
TEST_F(NodeFileFaults, ACutLoadLeavesItsOwnFileAloneAndNoOther) {
  TempDir dir;
  const fs::path a = dir.path() / "a" / "rel", b = dir.path() / "b" / "rel";
  fs::create_directories(a);
  fs::create_directories(b);
  WriteBytes(a / "dispid.dat", "a=1\r\n");
  WriteBytes(b / "dispid.dat", "b=1\r\n");
  // As root, the files are another user's, whom the run becomes: root
  // would read a file of mode 0.
  if (::geteuid() == 0) {
    for (const fs::path& path : {a, b, a / "dispid.dat", b / "dispid.dat"}) {
      ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
    }
  }
  ::chmod((a / "dispid.dat").c_str(), 0);  // there, but cannot be read
  const int status = RunInChild(
      [&] {
        if (::chdir((dir.path() / "a").c_str()) != 0) return 101;
        Ornavel::OpenCreate("rel");
        if (::chdir((dir.path() / "b").c_str()) != 0) return 102;
        Ornavel::AddNode("new", "2");
        Ornavel::Store();
        return 0;
      },
      /*unprivileged=*/true);
  ASSERT_EQ(status, 0);
  ::chmod((a / "dispid.dat").c_str(), 0600);
  EXPECT_EQ(ReadBytes(a / "dispid.dat"), "a=1\r\n") << "the cut file was saved over";
  EXPECT_EQ(ReadBytes(b / "dispid.dat"), "new=2\r\n") << "the other file was left alone";
}

// A cut load's file that is gone holds nothing to lose: where the path now
// leads to nothing (no file, or a link to none), the save makes the file,
// as the plain write would.
TEST_F(NodeFileFaults, ACutLoadWhoseFileIsGoneNoLongerHoldsTheSave) {
  for (const bool dangling_link : {false, true}) {
    SCOPED_TRACE(dangling_link ? "a dangling link" : "nothing");
    TempDir dir;
    fs::create_directories(dir.path() / "work" / "dispid.dat");  // a cut load: a directory
    fs::create_directories(dir.path() / "real");
    Ornavel::Clean();
    Ornavel::OpenCreate((dir.path() / "work").c_str());
    fs::remove(dir.path() / "work" / "dispid.dat");
    if (dangling_link) fs::create_symlink("../real/nodes.dat", dir.path() / "work" / "dispid.dat");
    Ornavel::AddNode("new", "2");
    Ornavel::Store();
    const fs::path saved =
        dangling_link ? dir.path() / "real" / "nodes.dat" : dir.path() / "work" / "dispid.dat";
    EXPECT_EQ(ReadBytes(saved), "new=2\r\n");
  }
}

// A directory that its user may search and write but not read still takes
// the save (it is opened for searching only).
TEST_F(NodeFileFaults, ADirectoryThatCannotBeReadIsSavedInto) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to save as another user";
  TempDir dir;
  WriteBytes(dir.file(), "old=1\r\n");
  ASSERT_EQ(::chown(dir.file().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chown(dir.str().c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(dir.str().c_str(), 0311), 0);
  const int status = RunInChild(
      [&] {
        Ornavel::OpenCreate(dir.str().c_str());
        Ornavel::AddNode("new", "2");
        Ornavel::Store();
        return 0;
      },
      /*unprivileged=*/true);
  ASSERT_EQ(status, 0);
  ::chmod(dir.str().c_str(), 0755);
  EXPECT_EQ(ReadBytes(dir.file()), "new=2\r\nold=1\r\n");
  EXPECT_EQ(FilesIn(dir.path()), kOnlyTheNodeFile);
}

// A file system with no inode left for a new file: the old file is written
// in place, as fopen "w" would write it.
TEST_F(NodeFileFaults, AFileSystemOutOfInodesStillTakesTheSave) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  TempDir dir;
  if (::mount("tmpfs", dir.str().c_str(), "tmpfs", 0, "size=1m,nr_inodes=3") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
  }
  WriteBytes(dir.file(), "old=1\r\n");
  WriteBytes(dir.path() / "filler", "");  // the last inode
  Ornavel::OpenCreate(dir.str().c_str());
  Ornavel::AddNode("new", "2");
  Ornavel::Store();
  const std::string content = ReadBytes(dir.file());
  const std::vector<std::string> files = FilesIn(dir.path());
  ::umount(dir.str().c_str());
  EXPECT_EQ(content, "new=2\r\nold=1\r\n");
  EXPECT_EQ(files, (std::vector<std::string>{"dispid.dat", "filler"}));
}

// A child stores a large table over and over, one entry changing each time,
// and is killed at random moments. After each kill the file must be exactly
// one of the tables the child stored, none older than the one seen before.
TEST_F(NodeFileFaults, AWriterKilledAtAnyMomentLeavesAWholeFile) {
  constexpr int kNodes = 100000;
  constexpr int kKills = 30;
  TempDir dir;
  AddManyNodes(kNodes);  // each child starts from a copy of this table
  Ornavel::OpenCreate(dir.str().c_str());
  const auto start = std::chrono::steady_clock::now();
  Ornavel::Store();
  // Kills fall anywhere in the first two stores, however fast this build is.
  const auto store_time = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - start);
  const std::string base = ReadBytes(dir.file());  // every line sorts before "generation"

  const unsigned seed = std::random_device()();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  long seen = -1;
  for (int kill = 0; kill < kKills; ++kill) {
    // The child says on a pipe each time a store has returned, so that every
    // third kill can wait for one, however slow the machine: then some
    // store has finished between kills.
    int stored[2];
    ASSERT_EQ(::pipe(stored), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(stored[0]);
      for (long generation = seen + 1;; ++generation) {
        Ornavel::AddNode("generation", std::to_string(generation).c_str());
        Ornavel::Store();
        if (::write(stored[1], "s", 1) != 1) ::_exit(1);
      }
    }
    ::close(stored[1]);
    if (kill % 3 == 2) {
      char said;
      ASSERT_EQ(::read(stored[0], &said, 1), 1) << "the child stored nothing";
    }
    std::this_thread::sleep_for(store_time * (random() % 2000) / 1000);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(stored[0]);

    ASSERT_EQ(CheckGeneration(ReadBytes(dir.file()), base, &seen), "") << "after kill " << kill;
    if (seen == -1) continue;
    const std::string number = std::to_string(seen);
    Ornavel::Clean();
    Ornavel::LoadNodes();
    ASSERT_EQ(DataOf("generation"), number);
  }
  EXPECT_GE(seen, 0) << "no store finished between kills";
}

#endif  // !_WIN32

}  // namespace
}  // namespace ornavel_test

// The tool's interrupts on Windows, where Wine sends no console event
// (GenerateConsoleCtrlEvent fails): the handler that the tool installs is
// taken from its call of SetConsoleCtrlHandler and called directly, at a
// call that a save makes, as the console would call it on a thread of its
// own.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

#include "faults/dll_faults_windows.h"
#include "file/node_format.h"
#include "node_io.h"
#include "status.h"
#include "system.h"
#include "test_support.h"

namespace ornavel_test {
namespace {

namespace tool = ornavel::tool;

constexpr DWORD kNoEvent = ~DWORD{0};  // CTRL_C_EVENT is 0
PHANDLER_ROUTINE installed = nullptr;  // the tool's handler
DWORD event_to_send = kNoEvent;        // at the save's next call of CreateFileW
// The console's thread, which calls the handler, and what it answered.
std::thread console;
std::atomic<BOOL> answered{FALSE};
HANDLE answer = CreateEventW(nullptr, TRUE, FALSE, nullptr);

template <typename Function>
Function* System(const char* name) {
  return reinterpret_cast<Function*>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

BOOL WINAPI HookSetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  if (add) installed = handler;
  return TRUE;
}

HANDLE WINAPI HookCreateFileW(LPCWSTR path, DWORD access, DWORD share,
                              LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                              HANDLE template_file) {
  if (event_to_send != kNoEvent && installed != nullptr) {
    // As the console calls it, on a thread of its own; the save goes on once
    // it has answered, or after a moment where it waits for the save.
    console = std::thread([event = std::exchange(event_to_send, kNoEvent)] {
      answered = installed(event);
      SetEvent(answer);
    });
    WaitForSingleObject(answer, 2000);
  }
  static auto* const create = System<decltype(CreateFileW)>("CreateFileW");
  return create(path, access, share, security, disposition, flags, template_file);
}

// The tool's handler installed, and the save's opens hooked.
void Hook() {
  const HMODULE self = GetModuleHandleW(nullptr);
  ASSERT_TRUE(dll_faults::PatchImport(self, "kernel32.dll", "SetConsoleCtrlHandler",
                                      reinterpret_cast<void*>(&HookSetConsoleCtrlHandler)));
  ASSERT_TRUE(dll_faults::PatchImport(self, "kernel32.dll", "CreateFileW",
                                      reinterpret_cast<void*>(&HookCreateFileW)));
  tool::HandleInterrupts();
  ASSERT_NE(installed, nullptr) << "the tool installs no console handler";
}

ornavel::NodeTable Table() { return {{"k", "v"}}; }

// Ctrl-Break, like Ctrl-C, waits while the save acts on the file; where
// the save then changed the disk, the run goes on, to end with the disk's
// status and the words that say the key came too late.
TEST(InterruptsWindows, CtrlBreakDuringASaveThatChangedTheDiskWaitsForIt) {
  Hook();
  TempDir dir;
  event_to_send = CTRL_BREAK_EVENT;
  tool::SaveTable(dir.file(), Table());
  ASSERT_TRUE(console.joinable()) << "the save opened no file";
  console.join();
  EXPECT_TRUE(answered) << "Ctrl-Break ended the run while the save acted";
  EXPECT_EQ(ReadBytes(dir.file()), "k=v\r\n");
  ASSERT_NE(tool::HeldInterrupt(), nullptr);
  EXPECT_STREQ(tool::HeldInterrupt(), "Ctrl-Break");
}

// The exit status of this test program run again with test alone, in a
// process of its own, its output in a file. Under full parallel load Wine
// has been seen to end a process at once, having written nothing: it never
// started, and is started again, three times in all.
DWORD ExitOfTestAlone(const std::wstring& test) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring line = L"\"" + std::wstring(self) + L"\" --gtest_also_run_disabled_tests " +
                      L"--gtest_filter=" + test;
  TempDir dir;
  const std::wstring output = (dir.path() / "output").wstring();
  DWORD status = 0;
  for (int attempt = 0; attempt < 3; ++attempt) {
    SECURITY_ATTRIBUTES inherited = {sizeof inherited, nullptr, TRUE};
    const HANDLE out = CreateFileW(output.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherited,
                                   CREATE_ALWAYS, 0, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = startup.hStdError = out;
    PROCESS_INFORMATION process = {};
    const BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                        nullptr, &startup, &process);
    CloseHandle(out);
    if (started) {
      WaitForSingleObject(process.hProcess, INFINITE);
      GetExitCodeProcess(process.hProcess, &status);
      CloseHandle(process.hThread);
      CloseHandle(process.hProcess);
      if (!fs::is_empty(output)) return status;
    }
  }
  return status;
}

// Run alone by the test below: a save that changes nothing (no directory
// to make the file in), Ctrl-C while it acts.
TEST(InterruptsWindows, DISABLED_CtrlCDuringASaveThatChangedNothing) {
  std::printf("a save, and Ctrl-C\n");
  std::fflush(stdout);
  Hook();
  TempDir dir;
  event_to_send = CTRL_C_EVENT;
  try {
    tool::SaveTable((dir.path() / "missing" / "dispid.dat").string(), Table());
  } catch (const tool::Failure&) {
  }
  if (console.joinable()) console.join();
  std::exit(answered ? 1 : 2);  // reached only where the run went on
}

// Ctrl-C during a save that changed nothing ends the run as Ctrl-C does,
// once the save has ended.
TEST(InterruptsWindows, CtrlCDuringASaveThatChangedNothingEndsTheRun) {
  EXPECT_EQ(ExitOfTestAlone(L"InterruptsWindows.DISABLED_CtrlCDuringASaveThatChangedNothing"),
            static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
}

}  // namespace
}  // namespace ornavel_test

// The tool's interrupts on Windows, where Wine sends no console event
// (GenerateConsoleCtrlEvent fails): the handler that the tool installs is
// taken from its call of SetConsoleCtrlHandler and called directly, at a
// call that a save makes, as the console would call it on a thread of its
// own.

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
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

// Ctrl-C during a save that changed nothing (no directory to make the file
// in) ends the run as Ctrl-C does, once the save has ended.
TEST(InterruptsWindowsDeathTest, CtrlCDuringASaveThatChangedNothingEndsTheRun) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const std::string path = (dir.path() / "missing" / "dispid.dat").string();
  EXPECT_EXIT(
      {
        Hook();
        event_to_send = CTRL_C_EVENT;
        try {
          tool::SaveTable(path, Table());
        } catch (const tool::Failure&) {
        }
        std::exit(answered ? 1 : 2);  // reached only where the run went on
      },
      ::testing::ExitedWithCode(static_cast<int>(STATUS_CONTROL_C_EXIT)), "");
}

}  // namespace
}  // namespace ornavel_test

// The tool's lock on Windows, where its mutex lets any user wait for it and
// let it go, and nothing more: a run that opens the mutex another run made
// must ask for no more than that, or Windows refuses it (Wine does not, so
// the test refuses it here, at the call).

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "faults/dll_faults_windows.h"
#include "status.h"
#include "system.h"
#include "test_support.h"

namespace ornavel_test {
namespace {

using ornavel::tool::FileLock;

constexpr DWORD kGranted = SYNCHRONIZE | MUTEX_MODIFY_STATE;

// An existing mutex opened for more than its DACL grants is refused.
HANDLE Checked(HANDLE mutex, DWORD asked) {
  if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS && (asked & ~kGranted) != 0) {
    CloseHandle(mutex);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return mutex;
}

// The system's own functions: this module's imports of them are the hooks.
template <typename Function>
Function* System(const char* name) {
  return reinterpret_cast<Function*>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), name)));
}

HANDLE WINAPI HookCreateMutexW(SECURITY_ATTRIBUTES* attributes, BOOL owned, const wchar_t* name) {
  static auto* const create = System<decltype(CreateMutexW)>("CreateMutexW");
  return Checked(create(attributes, owned, name), MUTEX_ALL_ACCESS);
}

HANDLE WINAPI HookCreateMutexExW(SECURITY_ATTRIBUTES* attributes, const wchar_t* name,
                                 DWORD flags, DWORD access) {
  static auto* const create = System<decltype(CreateMutexExW)>("CreateMutexExW");
  return Checked(create(attributes, name, flags, access), access);
}

TEST(FileLockWindows, ASecondRunOpensTheLockForWhatItsDaclGrants) {
  const HMODULE self = GetModuleHandleW(nullptr);
  // Both are patched, whichever the lock calls.
  const bool plain = dll_faults::PatchImport(self, "kernel32.dll", "CreateMutexW",
                                             reinterpret_cast<void*>(&HookCreateMutexW));
  const bool extended = dll_faults::PatchImport(self, "kernel32.dll", "CreateMutexExW",
                                                reinterpret_cast<void*>(&HookCreateMutexExW));
  ASSERT_TRUE(plain || extended) << "the tool's lock makes no mutex";
  TempDir dir;
  WriteBytes(dir.file(), "old=1\r\n");
  for (const FileLock::Mode mode : {FileLock::Mode::kRead, FileLock::Mode::kChange}) {
    // One thread holds both: a mutex is taken again by its holder at once.
    try {
      FileLock first(dir.file(), mode, /*wait=*/false);
      FileLock second(dir.file(), mode, /*wait=*/false);
    } catch (const ornavel::tool::Failure& failure) {
      ADD_FAILURE() << failure.what();
    }
  }
}

}  // namespace
}  // namespace ornavel_test

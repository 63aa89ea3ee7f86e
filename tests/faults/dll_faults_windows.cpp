#include "faults/dll_faults_windows.h"

#include <aclapi.h>
#include <io.h>

#include <cerrno>
#include <cstring>
#include <cwchar>

namespace dll_faults {
namespace {

struct State {
  bool armed = false;
  long count = 0;
  long target = 0;
  Fault fault = Fault::kFail;
  DWORD error = 0;
  std::vector<Record> records;
  Rules rules;
} state;

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Counts a call while armed: its record's place, and whether it is the one
// to go wrong.
struct Turn {
  std::size_t index = kNone;
  bool fail = false;
  bool shorten = false;

  Record* record() const { return index == kNone ? nullptr : &state.records[index]; }
};

Turn Enter(Record record) {
  Turn turn;
  if (!state.armed) return turn;
  state.records.push_back(std::move(record));
  turn.index = state.records.size() - 1;
  if (++state.count == state.target) {
    turn.fail = state.fault == Fault::kFail;
    turn.shorten = state.fault == Fault::kShort;
  }
  return turn;
}

// Marks the call failed with error, as the system would report it.
template <typename Result>
Result Fail(const Turn& turn, DWORD error, Result result) {
  if (Record* record = turn.record()) record->failed = true;
  SetLastError(error);
  return result;
}

// The record of a call of a kind, on handle if it works on one.
Record On(Call call, HANDLE handle = INVALID_HANDLE_VALUE) {
  Record record;
  record.call = call;
  record.handle = handle;
  return record;
}

bool IsLong(const wchar_t* path) {
  return path != nullptr && std::wcslen(path) >= MAX_PATH && std::wcsncmp(path, L"\\\\?\\", 4) != 0;
}

bool NamesNodeFile(const wchar_t* path) {
  const wchar_t* slash = std::wcsrchr(path, L'\\');
  return _wcsicmp(slash != nullptr ? slash + 1 : path, L"dispid.dat") == 0;
}

// The error a rule refuses a call with, or 0.
DWORD RuleRefusal(const wchar_t* path, DWORD access = 0, DWORD disposition = OPEN_EXISTING) {
  if (state.rules.limit_path_length && IsLong(path)) return ERROR_FILENAME_EXCED_RANGE;
  const bool creates = disposition == CREATE_NEW || disposition == CREATE_ALWAYS;
  if (state.rules.no_new_files && creates) return ERROR_ACCESS_DENIED;
  const bool writes = (access & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
  if (state.rules.node_file_read_only && writes && NamesNodeFile(path)) return ERROR_ACCESS_DENIED;
  return 0;
}

std::string AclBytes(const ACL* acl) {
  return acl == nullptr ? std::string()
                        : std::string(reinterpret_cast<const char*>(acl), acl->AclSize);
}

HANDLE WINAPI HookCreateFileW(LPCWSTR path, DWORD access, DWORD share,
                              LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                              HANDLE template_file) {
  Record record = On(Call::kCreateFile);
  record.path = path;
  record.access = access;
  record.disposition = disposition;
  const Turn turn = Enter(std::move(record));
  if (turn.fail) return Fail(turn, state.error, INVALID_HANDLE_VALUE);
  if (DWORD refusal = RuleRefusal(path, access, disposition)) {
    return Fail(turn, refusal, INVALID_HANDLE_VALUE);
  }
  const HANDLE file =
      CreateFileW(path, access, share, security, disposition, flags, template_file);
  if (Record* r = turn.record()) {
    r->returned = file;
    r->failed = file == INVALID_HANDLE_VALUE;
  }
  return file;
}

BOOL WINAPI HookGetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  const Turn turn = Enter(On(Call::kGetInformation, file));
  if (turn.fail) return Fail(turn, state.error, FALSE);
  const BOOL done = GetFileInformationByHandle(file, info);
  if (Record* r = turn.record(); r != nullptr && done) r->creation_time = info->ftCreationTime;
  return done;
}

BOOL WINAPI HookSetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                           LPVOID info, DWORD size) {
  Record record = On(Call::kSetInformation, file);
  record.flags = static_cast<DWORD>(kind);
  if (kind == FileBasicInfo) {
    const auto* basic = static_cast<const FILE_BASIC_INFO*>(info);
    record.creation_time.dwLowDateTime = basic->CreationTime.LowPart;
    record.creation_time.dwHighDateTime = static_cast<DWORD>(basic->CreationTime.HighPart);
  }
  const Turn turn = Enter(std::move(record));
  if (turn.fail) return Fail(turn, state.error, FALSE);
  return SetFileInformationByHandle(file, kind, info, size);
}

BOOL WINAPI HookGetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
  const Turn turn = Enter(On(Call::kGetSize, file));
  if (turn.fail) return Fail(turn, state.error, FALSE);
  return GetFileSizeEx(file, size);
}

BOOL WINAPI HookSetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER at,
                                 DWORD method) {
  const Turn turn = Enter(On(Call::kSetPointer, file));
  if (turn.fail) return Fail(turn, state.error, FALSE);
  return SetFilePointerEx(file, distance, at, method);
}

BOOL WINAPI HookSetEndOfFile(HANDLE file) {
  const Turn turn = Enter(On(Call::kSetEnd, file));
  if (turn.fail) return Fail(turn, state.error, FALSE);
  return SetEndOfFile(file);
}

BOOL WINAPI HookReadFile(HANDLE file, LPVOID data, DWORD size, LPDWORD read,
                         LPOVERLAPPED overlapped) {
  const Turn turn = Enter(On(Call::kRead, file));
  if (turn.fail) return Fail(turn, state.error, FALSE);
  return ReadFile(file, data, size, read, overlapped);
}

BOOL WINAPI HookWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                          LPOVERLAPPED overlapped) {
  const Turn turn = Enter(On(Call::kWrite, file));
  if (turn.fail) return Fail(turn, state.error, FALSE);
  if (turn.shorten && size > 1) size /= 2;
  return WriteFile(file, data, size, written, overlapped);
}

BOOL WINAPI HookFlushFileBuffers(HANDLE file) {
  const Turn turn = Enter(On(Call::kFlush, file));
  if (turn.fail) return Fail(turn, state.error, FALSE);
  return FlushFileBuffers(file);
}

BOOL WINAPI HookCloseHandle(HANDLE handle) {
  const Turn turn = Enter(On(Call::kClose, handle));
  const BOOL closed = CloseHandle(handle);  // a failure to close still lets it go
  return turn.fail ? Fail(turn, state.error, FALSE) : closed;
}

BOOL WINAPI HookMoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  Record record = On(Call::kMove);
  record.path = from;
  record.flags = flags;
  const Turn turn = Enter(std::move(record));
  if (turn.fail) return Fail(turn, state.error, FALSE);
  if (DWORD refusal = RuleRefusal(from); refusal != 0 || (refusal = RuleRefusal(to)) != 0) {
    return Fail(turn, refusal, FALSE);
  }
  return MoveFileExW(from, to, flags);
}

BOOL WINAPI HookDeleteFileW(LPCWSTR path) {
  Record record = On(Call::kDelete);
  record.path = path;
  const Turn turn = Enter(std::move(record));
  if (turn.fail) return Fail(turn, state.error, FALSE);
  if (DWORD refusal = RuleRefusal(path)) return Fail(turn, refusal, FALSE);
  return DeleteFileW(path);
}

DWORD WINAPI HookGetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION what,
                                 PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                                 PSECURITY_DESCRIPTOR* descriptor) {
  Record record = On(Call::kGetSecurity, handle);
  record.flags = what;
  const Turn turn = Enter(std::move(record));
  if (turn.fail) return Fail(turn, state.error, state.error);
  const DWORD error = GetSecurityInfo(handle, type, what, owner, group, dacl, sacl, descriptor);
  if (Record* r = turn.record(); r != nullptr && error == ERROR_SUCCESS && dacl != nullptr) {
    r->acl = AclBytes(*dacl);
  }
  return error;
}

DWORD WINAPI HookSetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION what,
                                 PSID owner, PSID group, PACL dacl, PACL sacl) {
  Record record = On(Call::kSetSecurity, handle);
  record.flags = what;
  record.acl = AclBytes(dacl);
  const Turn turn = Enter(std::move(record));
  if (turn.fail) return Fail(turn, state.error, state.error);
  return SetSecurityInfo(handle, type, what, owner, group, dacl, sacl);
}

int __cdecl HookAccess(const char* path, int mode) {
  const Turn turn = Enter(On(Call::kAccess));
  if (turn.fail) {
    if (Record* r = turn.record()) r->failed = true;
    errno = static_cast<int>(state.error);
    return -1;
  }
  return _access(path, mode);
}

struct Hook {
  const char* library;
  const char* function;
  void* hook;
};

const Hook kHooks[] = {
    {"kernel32.dll", "CreateFileW", reinterpret_cast<void*>(&HookCreateFileW)},
    {"kernel32.dll", "GetFileInformationByHandle",
     reinterpret_cast<void*>(&HookGetFileInformationByHandle)},
    {"kernel32.dll", "SetFileInformationByHandle",
     reinterpret_cast<void*>(&HookSetFileInformationByHandle)},
    {"kernel32.dll", "GetFileSizeEx", reinterpret_cast<void*>(&HookGetFileSizeEx)},
    {"kernel32.dll", "SetFilePointerEx", reinterpret_cast<void*>(&HookSetFilePointerEx)},
    {"kernel32.dll", "SetEndOfFile", reinterpret_cast<void*>(&HookSetEndOfFile)},
    {"kernel32.dll", "ReadFile", reinterpret_cast<void*>(&HookReadFile)},
    {"kernel32.dll", "WriteFile", reinterpret_cast<void*>(&HookWriteFile)},
    {"kernel32.dll", "FlushFileBuffers", reinterpret_cast<void*>(&HookFlushFileBuffers)},
    {"kernel32.dll", "CloseHandle", reinterpret_cast<void*>(&HookCloseHandle)},
    {"kernel32.dll", "MoveFileExW", reinterpret_cast<void*>(&HookMoveFileExW)},
    {"kernel32.dll", "DeleteFileW", reinterpret_cast<void*>(&HookDeleteFileW)},
    {"advapi32.dll", "GetSecurityInfo", reinterpret_cast<void*>(&HookGetSecurityInfo)},
    {"advapi32.dll", "SetSecurityInfo", reinterpret_cast<void*>(&HookSetSecurityInfo)},
    {"msvcrt.dll", "_access", reinterpret_cast<void*>(&HookAccess)},
};

// Points the module's import of library!function at hook.
bool Patch(HMODULE module, const Hook& hook) {
  auto* const base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
  for (; entry->Name != 0; ++entry) {
    if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), hook.library) != 0) continue;
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* named =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(named->Name), hook.function) != 0) continue;
      DWORD protection = 0;
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                          &protection)) {
        return false;
      }
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(hook.hook);
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      return true;
    }
  }
  return false;
}

}  // namespace

const char* NameOf(Call call) {
  switch (call) {
    case Call::kCreateFile: return "CreateFileW";
    case Call::kGetInformation: return "GetFileInformationByHandle";
    case Call::kSetInformation: return "SetFileInformationByHandle";
    case Call::kGetSize: return "GetFileSizeEx";
    case Call::kSetPointer: return "SetFilePointerEx";
    case Call::kSetEnd: return "SetEndOfFile";
    case Call::kRead: return "ReadFile";
    case Call::kWrite: return "WriteFile";
    case Call::kFlush: return "FlushFileBuffers";
    case Call::kClose: return "CloseHandle";
    case Call::kMove: return "MoveFileExW";
    case Call::kDelete: return "DeleteFileW";
    case Call::kGetSecurity: return "GetSecurityInfo";
    case Call::kSetSecurity: return "SetSecurityInfo";
    case Call::kAccess: return "_access";
  }
  return "?";
}

std::string Install() {
  const HMODULE module = GetModuleHandleW(L"ornavel.dll");
  if (module == nullptr) return "ornavel.dll is not loaded";
  std::string missing;
  for (const Hook& hook : kHooks) {
    if (!Patch(module, hook)) missing += std::string(" ") + hook.library + "!" + hook.function;
  }
  return missing.empty() ? "" : "ornavel.dll imports none of" + missing;
}

void Arm(long n, Fault fault, DWORD error) {
  state.records.clear();
  state.count = 0;
  state.target = n;
  state.fault = fault;
  state.error = error;
  state.armed = true;
}

std::vector<Record> Disarm() {
  state.armed = false;
  return std::move(state.records);
}

void SetRules(const Rules& rules) { state.rules = rules; }

}  // namespace dll_faults

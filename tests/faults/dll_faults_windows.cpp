/*
 * Puts a test between ornavel.dll and the Windows file and security calls it imports, to record
 * them, make one go wrong, or act out a file system with other rules. Install overwrites the DLL's
 * import slots; calls made here still reach the system, as only that module is patched. A counted
 * hook hands a Record to Enter, then applies the injected fault, then the standing rules, and
 * otherwise forwards the call. All share one global state without a lock, so calls must come one
 * at a time. Arm and Disarm bound counting and recording, while rules and the handle table work
 * outside them too.
 */
#include "faults/dll_faults_windows.h"

#include <aclapi.h>

#include <cstring>
#include <functional>
#include <cwchar>
#include <map>
#include <optional>
#include <utility>

namespace dll_faults {
namespace {

// What the hooks know of a handle that CreateFileW gave.
struct Opened {
  // The path the DLL asked for, not the one OnHost put in its place; for a followed link, the path
  // of its target.
  std::wstring path;
  // The rights as requested, generic bits unexpanded; Grants interprets them.
  DWORD access = 0;
  // Starts from Rules::protected_node_file and follows later DACL writes through
  // HookSetSecurityInfo.
  bool dacl_protected = false;
  bool link = false;  // the symbolic link of Rules::link_target, opened as itself
};

// Arm resets the count, the target, the records and the pause. Rules, watcher, handles,
// descriptors and debug lines carry over from one armed run to the next.
struct State {
  bool armed = false;
  // Calls counted since Arm, with the current one added only after a pause has run.
  long count = 0;
  // Counted from 1, so a target of 0 is never reached and the run only records.
  long target = 0;
  Fault fault = Fault::kFail;
  DWORD error = 0;
  std::vector<Record> records;
  Rules rules;
  RenameWatcher watcher = nullptr;
  // Filled by successful opens and emptied by HookCloseHandle. The system reuses handle values, so
  // a stale entry would lend an old file's path and rights to a new handle.
  std::map<HANDLE, Opened> handles;
  // Links HookGetSecurityInfo, which sees the handle, to HookGetSecurityDescriptorControl, which
  // is given only the descriptor. An address that comes back for a new descriptor gets its entry
  // overwritten.
  std::map<const void*, bool> descriptors;  // security descriptor to whether protected
  std::vector<std::wstring> debug_lines;
  long pause_at = 0;
  std::function<void()> pause;
  bool acting = false;            // the pause's act runs
  std::optional<Rules> act_rules;  // what the act set, to hold after it
} state;

// Marks the Turn of a call made while not armed, which has no record.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// Counts a call while armed: its record's place, and whether it is the one
// to go wrong.
struct Turn {
  // An index rather than a pointer, since a later push_back may move the records.
  std::size_t index = kNone;
  bool fail = false;
  bool shorten = false;

  Record* record() const { return index == kNone ? nullptr : &state.records[index]; }
};

// Records first, pauses second, counts last. With PauseAt(3) and a target of 3, the third call is
// recorded, the act runs while count is still 2, then count becomes 3 and that same call goes
// wrong.
Turn Enter(Record record) {
  Turn turn;
  if (!state.armed) return turn;
  state.records.push_back(std::move(record));
  turn.index = state.records.size() - 1;
  if (state.count + 1 == state.pause_at && state.pause) {
    // As another program: not counted, and under no rule.
    state.armed = false;
    // The act sees the plain system, and its own calls would overwrite the thread's last error, so
    // both the rules and the error are put aside.
    const Rules rules = std::exchange(state.rules, Rules{});
    const DWORD error = GetLastError();
    state.acting = true;
    state.pause();
    state.acting = false;
    SetLastError(error);
    // Rules the act set through SetRules win over those put aside; without any, the former ones
    // return.
    state.rules = state.act_rules.value_or(rules);
    // Emptied so that a later pause does not bring back this act's rules.
    state.act_rules.reset();
    state.armed = true;
  }
  if (++state.count == state.target) {
    turn.fail = state.fault == Fault::kFail;
    turn.shorten = state.fault == Fault::kShort;
  }
  return turn;
}

// Marks the call failed with error, as the system would report it.
template <typename Result>
Result Fail(const Turn& turn, DWORD error, Result result) {
  // A rule may refuse a call while nothing is armed. There is no record to mark then, but the
  // error and the result still reach the caller.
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

// MAX_PATH counts the terminating NUL, so a path of 259 characters passes and one of 260 is long.
// The extended-length prefix lifts the limit.
bool IsLong(const wchar_t* path) {
  return path != nullptr && std::wcslen(path) >= MAX_PATH && std::wcsncmp(path, L"\\\\?\\", 4) != 0;
}

bool NamesNodeFile(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  return _wcsicmp(path.c_str() + (slash == std::wstring::npos ? 0 : slash + 1), L"dispid.dat") == 0;
}

// The error a rule refuses a call with, or 0.
DWORD RuleRefusal(const wchar_t* path, DWORD access = 0, DWORD disposition = OPEN_EXISTING) {
  // The defaults for access and disposition describe a call that neither writes nor creates, so
  // attribute queries and rename targets meet only the length rule and the refused-file rule.
  if (state.rules.limit_path_length && IsLong(path)) return ERROR_FILENAME_EXCED_RANGE;
  // CREATE_ALWAYS counts as creating even where the file already exists.
  const bool creates = disposition == CREATE_NEW || disposition == CREATE_ALWAYS;
  if (state.rules.no_new_files && creates) return ERROR_ACCESS_DENIED;
  // Any one of these bits makes it a writing open. DELETE or FILE_WRITE_ATTRIBUTES alone does not.
  const bool writes = (access & (GENERIC_WRITE | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
  if (state.rules.node_file_read_only && writes && NamesNodeFile(path)) return ERROR_ACCESS_DENIED;
  if (state.rules.node_file_refused && NamesNodeFile(path)) return ERROR_ACCESS_DENIED;
  return 0;
}

// Whether handle was opened with a right. Handles the hooks did not see
// open are taken to have it.
bool Grants(HANDLE handle, DWORD right) {
  // Lets the hooks refuse a call for a right missing from the open, whatever the host underneath
  // would allow.
  const auto it = state.handles.find(handle);
  if (it == state.handles.end()) return true;
  const DWORD access = it->second.access;
  // The table keeps generic bits as requested, so each right is also matched with the generic ones
  // that include it. A handle opened with GENERIC_READ has FILE_READ_ATTRIBUTES and READ_CONTROL,
  // but not DELETE or WRITE_DAC.
  return (access & (right | GENERIC_ALL)) != 0 ||
         (right == FILE_WRITE_ATTRIBUTES && (access & GENERIC_WRITE) != 0) ||
         (right == FILE_READ_ATTRIBUTES && (access & GENERIC_READ) != 0) ||
         (right == READ_CONTROL && (access & (GENERIC_READ | GENERIC_WRITE)) != 0);
}

// Copies the bytes, so that a record outlives the caller's ACL. A null ACL gives an empty string.
std::string AclBytes(const ACL* acl) {
  return acl == nullptr ? std::string()
                        : std::string(reinterpret_cast<const char*>(acl), acl->AclSize);
}

// The file that the symbolic link of Rules::link_target at path leads to.
std::wstring LinkTargetOf(const std::wstring& path) {
  // With link_target real.dat, C:\d\dispid.dat leads to C:\d\real.dat. Without a separator, npos +
  // 1 wraps to 0 and the target's name stands alone.
  return path.substr(0, path.find_last_of(L"\\/") + 1) + std::wstring(state.rules.link_target);
}

// Where path is on the host's file system: under NTFS's lengths, a last
// name of 255 UTF-16 characters or fewer that is longer than 255 bytes of
// UTF-8, which the host would refuse, stands there as a short name of its
// own (FNV-1a of the name).
std::wstring OnHost(const std::wstring& path) {
  const std::size_t slash = path.find_last_of(L"\\/");
  const std::wstring name = path.substr(slash == std::wstring::npos ? 0 : slash + 1);
  // The length is passed explicitly, so the count of bytes leaves out the NUL.
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, name.c_str(), static_cast<int>(name.size()),
                                        nullptr, 0, nullptr, nullptr);
  // A name of 100 characters at three UTF-8 bytes each is 300 bytes and gets a short name. One
  // over 255 UTF-16 units keeps its path, leaving the refusal to the system.
  if (!state.rules.ntfs_name_lengths || name.size() > 255 || bytes <= 255) return path;
  // Mixes in whole UTF-16 units. The same spelling gives the same short name, so a later open
  // finds the file again; another letter case gives another name.
  unsigned long long hash = 14695981039346656037ull;
  for (const wchar_t c : name) hash = (hash ^ static_cast<unsigned>(c)) * 1099511628211ull;
  // The prefix, 16 hexadecimal digits and the NUL take 22 of these places.
  wchar_t short_name[32];
  swprintf(short_name, 32, L"ntfs-%016llx", hash);
  return path.substr(0, path.size() - name.size()) + short_name;
}

HANDLE WINAPI HookCreateFileW(LPCWSTR path, DWORD access, DWORD share,
                              LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                              HANDLE template_file) {
  // Decided before Enter, so opens through the link are neither recorded nor counted, and no other
  // rule or injected fault touches them.
  if (state.rules.link_target != nullptr && NamesNodeFile(path)) {
    // The link itself stands on its directory; followed, it leads to its
    // target, made where it is made.
    const bool itself = (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0;
    const std::wstring where = LinkTargetOf(path);
    const std::wstring directory = std::wstring(path).substr(0, std::wstring(path).find_last_of(L"\\/"));
    // Opening a directory needs FILE_FLAG_BACKUP_SEMANTICS. The caller's disposition is not used
    // for the link itself, which only ever opens what exists.
    const HANDLE file = itself ? CreateFileW(directory.c_str(), FILE_READ_ATTRIBUTES, 7, nullptr,
                                             OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr)
                               : CreateFileW(where.c_str(), access, share, security, disposition,
                                             flags, template_file);
    // Keeps the access the caller asked for, not the narrower one used on the directory, so Grants
    // answers as for the link. The link flag makes the information hooks and HookDeviceIoControl
    // speak for it.
    if (file != INVALID_HANDLE_VALUE) state.handles[file] = Opened{itself ? path : where, access,
                                                                   false, itself};
    return file;
  }
  Record record = On(Call::kCreateFile);
  record.path = path;
  record.access = access;
  record.disposition = disposition;
  const Turn turn = Enter(std::move(record));
  // An injected fault comes before the rules and before the real call, so nothing has been opened
  // or created when it is reported.
  if (turn.fail) return Fail(turn, state.error, INVALID_HANDLE_VALUE);
  if (DWORD refusal = RuleRefusal(path, access, disposition)) {
    return Fail(turn, refusal, INVALID_HANDLE_VALUE);
  }
  const HANDLE file =
      CreateFileW(OnHost(path).c_str(), access, share, security, disposition, flags, template_file);
  if (Record* r = turn.record()) {
    r->returned = file;
    r->failed = file == INVALID_HANDLE_VALUE;
  }
  if (file != INVALID_HANDLE_VALUE) {
    // Stored under the requested path, so that NamesNodeFile and the rename watcher work with the
    // DLL's names. Assigning replaces whatever an earlier use of the same handle value left.
    state.handles[file] = Opened{path, access, state.rules.protected_node_file && NamesNodeFile(path)};
  }
  return file;
}

DWORD WINAPI HookGetFileAttributesW(LPCWSTR path) {
  Record record = On(Call::kGetAttributes);
  record.path = path;
  const Turn turn = Enter(std::move(record));
  if (turn.fail) return Fail(turn, state.error, INVALID_FILE_ATTRIBUTES);
  if (DWORD refusal = RuleRefusal(path)) return Fail(turn, refusal, INVALID_FILE_ATTRIBUTES);
  // Answers without asking the system, so the link appears to exist whether or not its target
  // does.
  if (state.rules.link_target != nullptr && NamesNodeFile(path)) return FILE_ATTRIBUTE_REPARSE_POINT;
  return GetFileAttributesW(path);
}

// Whether handle was opened on dispid.dat.
bool OnNodeFile(HANDLE handle) {
  // An unknown handle counts as not being the node file, whereas Grants gives unknown handles the
  // benefit of the doubt.
  const auto it = state.handles.find(handle);
  return it != state.handles.end() && NamesNodeFile(it->second.path);
}

DWORD WINAPI HookGetFinalPathNameByHandleW(HANDLE file, LPWSTR path, DWORD size, DWORD flags) {
  const Turn turn = Enter(On(Call::kFinalPath, file));
  if (turn.fail) return Fail(turn, state.error, 0);
  // Under the link rule, the true answer for a link opened as itself would be the directory that
  // stands in for it.
  if (state.rules.link_target != nullptr || state.rules.final_path_refused ||
      (state.rules.reparse_tag != 0 && OnNodeFile(file))) {
    return Fail(turn, ERROR_ACCESS_DENIED, 0);
  }
  return GetFinalPathNameByHandleW(file, path, size, flags);
}

DWORD WINAPI HookGetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR full, LPWSTR* name) {
  Record record = On(Call::kFullPath);
  record.path = path;
  const Turn turn = Enter(std::move(record));
  if (turn.fail) return Fail(turn, state.error, 0);
  return GetFullPathNameW(path, size, full, name);
}

BOOL WINAPI HookGetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info) {
  const Turn turn = Enter(On(Call::kGetInformation, file));
  if (turn.fail) return Fail(turn, state.error, FALSE);
  if (!Grants(file, FILE_READ_ATTRIBUTES)) return Fail(turn, ERROR_ACCESS_DENIED, FALSE);
  const BOOL done = GetFileInformationByHandle(file, info);
  if (const auto it = state.handles.find(file); done && it != state.handles.end() && it->second.link) {
    info->dwFileAttributes = FILE_ATTRIBUTE_REPARSE_POINT;
  }
  // Adds the bit to the file's real attributes, which stay visible beside it.
  if (done && state.rules.reparse_tag != 0 && OnNodeFile(file)) {
    info->dwFileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
  }
  // Noted only on success, as a failed call leaves no time to trust in info.
  if (Record* r = turn.record(); r != nullptr && done) r->creation_time = info->ftCreationTime;
  return done;
}

BOOL WINAPI HookGetFileInformationByHandleEx(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                             LPVOID info, DWORD size) {
  Record record = On(Call::kGetInformationEx, file);
  // The information class goes into flags, so that a test can tell the kinds of query apart.
  record.flags = static_cast<DWORD>(kind);
  const Turn turn = Enter(std::move(record));
  if (turn.fail) return Fail(turn, state.error, FALSE);
  if (!Grants(file, FILE_READ_ATTRIBUTES)) return Fail(turn, ERROR_ACCESS_DENIED, FALSE);
  // The real call comes first because the rules below edit the buffer it fills.
  if (!GetFileInformationByHandleEx(file, kind, info, size)) return FALSE;
  if (state.rules.reparse_tag != 0 && OnNodeFile(file)) {
    if (kind == FileAttributeTagInfo) {
      auto* tag = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(info);
      tag->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
      tag->ReparseTag = state.rules.reparse_tag;
    } else if (kind == FileBasicInfo) {
      static_cast<FILE_BASIC_INFO*>(info)->FileAttributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }
  }
  const auto it = state.handles.find(file);
  // Comes after the reparse_tag rule, so for a link opened as itself the symbolic link's tag is
  // the one that remains.
  if (it != state.handles.end() && it->second.link) {
    if (kind == FileAttributeTagInfo) {
      auto* tag = static_cast<FILE_ATTRIBUTE_TAG_INFO*>(info);
      tag->FileAttributes = FILE_ATTRIBUTE_REPARSE_POINT;
      tag->ReparseTag = IO_REPARSE_TAG_SYMLINK;
    } else if (kind == FileBasicInfo) {
      static_cast<FILE_BASIC_INFO*>(info)->FileAttributes = FILE_ATTRIBUTE_REPARSE_POINT;
    }
  }
  return TRUE;
}

BOOL WINAPI HookSetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                           LPVOID info, DWORD size) {
  Record record = On(Call::kSetInformation, file);
  record.flags = static_cast<DWORD>(kind);
  // Copied from the request before Enter, so even a call that is made to fail shows which creation
  // time it tried to set.
  if (kind == FileBasicInfo) {
    const auto* basic = static_cast<const FILE_BASIC_INFO*>(info);
    record.creation_time.dwLowDateTime = basic->CreationTime.LowPart;
    record.creation_time.dwHighDateTime = static_cast<DWORD>(basic->CreationTime.HighPart);
  }
  if (kind == FileRenameInfo) {
    const auto* rename = static_cast<const FILE_RENAME_INFO*>(info);
    // FileNameLength is in bytes, and the name is taken by that length rather than up to a NUL.
    record.path.assign(rename->FileName, rename->FileNameLength / sizeof(wchar_t));
  }
  const Turn turn = Enter(std::move(record));
  if (turn.fail) return Fail(turn, state.error, FALSE);
  // Renaming and deleting need DELETE, which GENERIC_WRITE does not include; the other kinds are
  // checked for FILE_WRITE_ATTRIBUTES, which it does.
  const bool deletes = kind == FileRenameInfo || kind == FileDispositionInfo;
  if (!Grants(file, deletes ? DELETE : FILE_WRITE_ATTRIBUTES)) {
    return Fail(turn, ERROR_ACCESS_DENIED, FALSE);
  }
  if (kind == FileRenameInfo) {
    const auto* rename = static_cast<const FILE_RENAME_INFO*>(info);
    const std::wstring to(rename->FileName, rename->FileNameLength / sizeof(wchar_t));
    if (DWORD refusal = RuleRefusal(to.c_str())) return Fail(turn, refusal, FALSE);
    // The rule's value is itself the error to report; 0 lets the rename go on.
    if (state.rules.rename_refused != 0) return Fail(turn, state.rules.rename_refused, FALSE);
    const auto it = state.handles.find(file);
    // Runs after every refusal and just before the real rename, so the watcher can still inspect
    // the source under its old name. A handle the table does not know has no source path to give.
    if (state.watcher != nullptr && NamesNodeFile(to) && it != state.handles.end()) {
      state.watcher(it->second.path);
    }
  }
  if (kind == FileAllocationInfo && state.rules.allocation_refused) {
    return Fail(turn, ERROR_CALL_NOT_IMPLEMENTED, FALSE);
  }
  if (SetFileInformationByHandle(file, kind, info, size)) {
    // The rename has already happened on disk when the error is reported, so the caller must cope
    // with a failure that took effect.
    if (kind != FileRenameInfo || !state.rules.rename_fails_after_taking_effect) return TRUE;
    return Fail(turn, ERROR_UNEXP_NET_ERR, FALSE);
  }
  if (kind != FileAllocationInfo || GetLastError() != ERROR_CALL_NOT_IMPLEMENTED) return FALSE;
  // Wine has no allocation without the end of the file; Windows reserves
  // the room, which the size of the writes that follow then takes, and cuts
  // a file to an allocation smaller than it.
  const LONGLONG room = static_cast<const FILE_ALLOCATION_INFO*>(info)->AllocationSize.QuadPart;
  LARGE_INTEGER end = {}, at = {}, here = {};
  // With 10000 bytes in the file, an allocation of 4096 cuts it to 4096, while one of 20000
  // changes nothing and still succeeds.
  if (GetFileSizeEx(file, &end) && room < end.QuadPart) {
    at.QuadPart = room;
    // SetEndOfFile cuts at the file pointer, so the pointer is moved there and then put back for
    // the caller's next read or write. These calls go straight to the system and are not counted.
    SetFilePointerEx(file, LARGE_INTEGER{}, &here, FILE_CURRENT);
    SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
    SetEndOfFile(file);
    SetFilePointerEx(file, here, nullptr, FILE_BEGIN);
  }
  return TRUE;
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
  // Leaves the buffer and the file pointer untouched. Without a place for the count, the read goes
  // through in full.
  if (turn.shorten && read != nullptr) {  // as at the end of the file
    *read = 0;
    return TRUE;
  }
  return ReadFile(file, data, size, read, overlapped);
}

BOOL WINAPI HookWriteFile(HANDLE file, LPCVOID data, DWORD size, LPDWORD written,
                          LPOVERLAPPED overlapped) {
  const Turn turn = Enter(On(Call::kWrite, file));
  if (turn.fail) return Fail(turn, state.error, FALSE);
  // The call succeeds with fewer bytes than asked, 2048 of 4097 for instance, and *written tells
  // the caller. A single byte is not halved, since that would write nothing.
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
  // Forgotten before the close, after which the system may give the same value to another open.
  state.handles.erase(handle);
  const BOOL closed = CloseHandle(handle);  // a failure to close still lets it go
  // The fault is reported after the real close, so an injected failure leaks no handle, and its
  // error is the last one set.
  return turn.fail ? Fail(turn, state.error, FALSE) : closed;
}

DWORD WINAPI HookGetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION what,
                                 PSID* owner, PSID* group, PACL* dacl, PACL* sacl,
                                 PSECURITY_DESCRIPTOR* descriptor) {
  Record record = On(Call::kGetSecurity, handle);
  record.flags = what;
  const Turn turn = Enter(std::move(record));
  // This function returns its error code instead of FALSE, so the code is passed both as last
  // error and as result.
  if (turn.fail) return Fail(turn, state.error, state.error);
  if (state.rules.no_security) {
    return Fail(turn, ERROR_INVALID_FUNCTION, static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  }
  if (!Grants(handle, READ_CONTROL)) return Fail(turn, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED);
  const DWORD error = GetSecurityInfo(handle, type, what, owner, group, dacl, sacl, descriptor);
  const auto it = state.handles.find(handle);
  if (error == ERROR_SUCCESS && descriptor != nullptr) {
    // A handle the hooks did not see open is entered as not protected.
    state.descriptors[*descriptor] = it != state.handles.end() && it->second.dacl_protected;
  }
  // Only the returned owner pointer changes; the descriptor itself still holds the real owner.
  if (error == ERROR_SUCCESS && owner != nullptr && state.rules.node_file_of_another_owner &&
      it != state.handles.end() && NamesNodeFile(it->second.path)) {
    static SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    // Static because the caller reads it after the hook has returned.
    static SID system = {SID_REVISION, 1, nt, {SECURITY_LOCAL_SYSTEM_RID}};
    *owner = &system;
  }
  if (Record* r = turn.record(); r != nullptr && error == ERROR_SUCCESS && dacl != nullptr) {
    r->acl = AclBytes(*dacl);
  }
  return error;
}

DWORD WINAPI HookSetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE type, SECURITY_INFORMATION what,
                                 PSID owner, PSID group, PACL dacl, PACL sacl) {
  Record record = On(Call::kSetSecurity, handle);
  record.flags = what;
  // Taken before the call, so the record shows the ACL that was asked for even when setting it is
  // refused.
  record.acl = AclBytes(dacl);
  const Turn turn = Enter(std::move(record));
  if (turn.fail) return Fail(turn, state.error, state.error);
  if (state.rules.no_security) {
    return Fail(turn, ERROR_INVALID_FUNCTION, static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  }
  if (!Grants(handle, WRITE_DAC)) return Fail(turn, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED);
  const DWORD error = SetSecurityInfo(handle, type, what, owner, group, dacl, sacl);
  // A call that sets something other than the DACL leaves the noted protection as it was; a DACL
  // written without the protected flag clears it.
  if (error == ERROR_SUCCESS && (what & DACL_SECURITY_INFORMATION) != 0) {
    const auto it = state.handles.find(handle);
    if (it != state.handles.end()) {
      it->second.dacl_protected = (what & PROTECTED_DACL_SECURITY_INFORMATION) != 0;
    }
  }
  // The result is an error code, so success is compared with ERROR_SUCCESS rather than taken as a
  // truth value.
  if (Record* r = turn.record()) r->failed = error != ERROR_SUCCESS;
  return error;
}

BOOL WINAPI HookGetSecurityDescriptorControl(PSECURITY_DESCRIPTOR descriptor,
                                             PSECURITY_DESCRIPTOR_CONTROL control,
                                             LPDWORD revision) {
  const Turn turn = Enter(On(Call::kSecurityControl));
  if (turn.fail) return Fail(turn, state.error, FALSE);
  if (!GetSecurityDescriptorControl(descriptor, control, revision)) return FALSE;
  // The noted state overrides the system's bit in both directions. A descriptor that did not come
  // through HookGetSecurityInfo keeps the system's answer.
  const auto it = state.descriptors.find(descriptor);
  if (it != state.descriptors.end()) {
    *control = static_cast<SECURITY_DESCRIPTOR_CONTROL>(
        it->second ? *control | SE_DACL_PROTECTED : *control & ~SE_DACL_PROTECTED);
  }
  return TRUE;
}

// What the DLL tells a debugger, kept whether armed or not; a debugger
// would show it.
void WINAPI HookOutputDebugStringW(const wchar_t* text) {
  // Does not pass through Enter, so a message does not shift the number of the call a test aims
  // at.
  state.debug_lines.emplace_back(text);
  OutputDebugStringW(text);
}

// The reparse data of the symbolic link of Rules::link_target: a relative
// link, in the documented layout of a symbolic link's reparse buffer.
BOOL WINAPI HookDeviceIoControl(HANDLE file, DWORD code, LPVOID in, DWORD in_size, LPVOID out,
                                DWORD out_size, LPDWORD returned, LPOVERLAPPED overlapped) {
  const auto it = state.handles.find(file);
  constexpr DWORD kGetReparsePoint = 0x000900A8;
  // Only the reparse query on a link opened as itself is answered here. Every other request goes
  // to the system, uncounted.
  if (code != kGetReparsePoint || it == state.handles.end() || !it->second.link) {
    return DeviceIoControl(file, code, in, in_size, out, out_size, returned, overlapped);
  }
  const std::wstring target = state.rules.link_target;
  const WORD bytes = static_cast<WORD>(target.size() * sizeof(wchar_t));
  // Eight bytes of header, twelve of offsets, lengths and flags, then the name twice. For
  // real.dat, bytes is 16 and size is 52.
  const std::size_t size = 20 + 2 * bytes;
  if (out_size < size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  auto* data = static_cast<BYTE*>(out);
  const DWORD tag = 0xA000000C, relative = 1;
  // The length field leaves out the eight header bytes: 44 of the 52 for real.dat.
  const WORD length = static_cast<WORD>(size - 8), zero = 0;
  memcpy(data, &tag, 4);
  memcpy(data + 4, &length, 2);
  memcpy(data + 6, &zero, 2);
  // Name offsets count from the start of the names at byte 20, so the first is 0 and the second
  // equals the length of the first.
  memcpy(data + 8, &zero, 2);          // the substitute name first,
  memcpy(data + 10, &bytes, 2);
  memcpy(data + 12, &bytes, 2);        // then the name to print
  memcpy(data + 14, &bytes, 2);
  memcpy(data + 16, &relative, 4);
  memcpy(data + 20, target.data(), bytes);
  memcpy(data + 20 + bytes, target.data(), bytes);
  *returned = static_cast<DWORD>(size);
  return TRUE;
}

struct Hook {
  // Matched without regard to letter case, whereas the function's name must match exactly.
  const char* library;
  const char* function;
  // The cast to void* hides the type from the compiler, so a hook must repeat the signature and
  // calling convention of the function it replaces.
  void* hook;
};

// The DLL must import every function listed here by name, or Install reports it as missing. A new
// hook takes effect only once it has an entry.
const Hook kHooks[] = {
    {"kernel32.dll", "CreateFileW", reinterpret_cast<void*>(&HookCreateFileW)},
    {"kernel32.dll", "GetFileAttributesW", reinterpret_cast<void*>(&HookGetFileAttributesW)},
    {"kernel32.dll", "GetFinalPathNameByHandleW",
     reinterpret_cast<void*>(&HookGetFinalPathNameByHandleW)},
    {"kernel32.dll", "GetFullPathNameW", reinterpret_cast<void*>(&HookGetFullPathNameW)},
    {"kernel32.dll", "GetFileInformationByHandle",
     reinterpret_cast<void*>(&HookGetFileInformationByHandle)},
    {"kernel32.dll", "GetFileInformationByHandleEx",
     reinterpret_cast<void*>(&HookGetFileInformationByHandleEx)},
    {"kernel32.dll", "SetFileInformationByHandle",
     reinterpret_cast<void*>(&HookSetFileInformationByHandle)},
    {"kernel32.dll", "SetFilePointerEx", reinterpret_cast<void*>(&HookSetFilePointerEx)},
    {"kernel32.dll", "SetEndOfFile", reinterpret_cast<void*>(&HookSetEndOfFile)},
    {"kernel32.dll", "ReadFile", reinterpret_cast<void*>(&HookReadFile)},
    {"kernel32.dll", "WriteFile", reinterpret_cast<void*>(&HookWriteFile)},
    {"kernel32.dll", "FlushFileBuffers", reinterpret_cast<void*>(&HookFlushFileBuffers)},
    {"kernel32.dll", "CloseHandle", reinterpret_cast<void*>(&HookCloseHandle)},
    {"kernel32.dll", "DeviceIoControl", reinterpret_cast<void*>(&HookDeviceIoControl)},
    {"kernel32.dll", "OutputDebugStringW", reinterpret_cast<void*>(&HookOutputDebugStringW)},
    {"advapi32.dll", "GetSecurityInfo", reinterpret_cast<void*>(&HookGetSecurityInfo)},
    {"advapi32.dll", "SetSecurityInfo", reinterpret_cast<void*>(&HookSetSecurityInfo)},
    {"advapi32.dll", "GetSecurityDescriptorControl",
     reinterpret_cast<void*>(&HookGetSecurityDescriptorControl)},
};

bool Patch(HMODULE module, const Hook& hook) {
  return PatchImport(module, hook.library, hook.function, hook.hook);
}

}  // namespace

// Walks the import table of a loaded module and swaps one address in it. Calls through that slot
// reach the hook; other modules, and addresses the module obtained in another way, are unaffected.
bool PatchImport(HMODULE module, const char* library, const char* function, void* hook) {
  // A module handle is the address it is loaded at, and the table's offsets are relative to it.
  auto* const base = reinterpret_cast<BYTE*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
  for (; entry->Name != 0; ++entry) {
    // Going on to the next descriptor also covers a library that is listed more than once.
    if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), library) != 0) continue;
    // Two parallel arrays: the loader has overwritten FirstThunk with addresses, so the names must
    // be read from OriginalFirstThunk, in step with the slots.
    auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
    auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
    for (; names->u1.AddressOfData != 0; ++names, ++slots) {
      // An import by ordinal has no name to compare, and its value must not be followed as an
      // offset.
      if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
      const auto* named =
          reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
      if (std::strcmp(reinterpret_cast<const char*>(named->Name), function) != 0) continue;
      DWORD protection = 0;
      // The slots may lie in read-only memory once the module is loaded, and writing without this
      // would fault.
      if (!VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE,
                          &protection)) {
        return false;
      }
      slots->u1.Function = reinterpret_cast<ULONG_PTR>(hook);
      // Restores the former protection. The call requires somewhere to store the old value, so the
      // same variable serves again.
      VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
      return true;
    }
  }
  return false;
}

const char* NameOf(Call call) {
  switch (call) {
    case Call::kCreateFile: return "CreateFileW";
    case Call::kGetAttributes: return "GetFileAttributesW";
    case Call::kFinalPath: return "GetFinalPathNameByHandleW";
    case Call::kFullPath: return "GetFullPathNameW";
    case Call::kGetInformation: return "GetFileInformationByHandle";
    case Call::kGetInformationEx: return "GetFileInformationByHandleEx";
    case Call::kSetInformation: return "SetFileInformationByHandle";
    case Call::kSetPointer: return "SetFilePointerEx";
    case Call::kSetEnd: return "SetEndOfFile";
    case Call::kRead: return "ReadFile";
    case Call::kWrite: return "WriteFile";
    case Call::kFlush: return "FlushFileBuffers";
    case Call::kClose: return "CloseHandle";
    case Call::kGetSecurity: return "GetSecurityInfo";
    case Call::kSetSecurity: return "SetSecurityInfo";
    case Call::kSecurityControl: return "GetSecurityDescriptorControl";
  }
  // Reached only by a value outside the cases above.
  return "?";
}

std::string Install() {
  // Looks the module up without loading it, so the DLL must already be in the process.
  const HMODULE module = GetModuleHandleW(L"ornavel.dll");
  if (module == nullptr) return "ornavel.dll is not loaded";
  std::string missing;
  for (const Hook& hook : kHooks) {
    // Carries on after a miss, so the message lists all missing imports at once; the hooks that
    // were found stay in place.
    if (!Patch(module, hook)) missing += std::string(" ") + hook.library + "!" + hook.function;
  }
  return missing.empty() ? "" : "ornavel.dll imports none of" + missing;
}

void Arm(long n, Fault fault, DWORD error) {
  // Drops any earlier pause, so PauseAt must be called after Arm.
  state.pause = nullptr;
  state.pause_at = 0;
  state.records.clear();
  state.count = 0;
  state.target = n;
  state.fault = fault;
  state.error = error;
  state.armed = true;
}

// Takes n on the same count as Arm, from 1. The act runs before the nth call is carried out.
void PauseAt(long n, std::function<void()> act) {
  state.pause_at = n;
  state.pause = std::move(act);
}

std::vector<Record> Disarm() {
  // Ends counting and recording only: the hooks stay installed, the rules stay in force, and open
  // handles remain known.
  state.armed = false;
  return std::move(state.records);
}

void SetRules(const Rules& rules) {
  // Enter puts its saved rules back after the act, which would undo a direct change, so rules set
  // during the act wait in act_rules. They do not apply to the rest of the act.
  if (state.acting) {
    state.act_rules = rules;
  } else {
    state.rules = rules;
  }
}

// A null watcher ends the watching.
void WatchRenames(RenameWatcher watcher) { state.watcher = watcher; }

// Leaves the list empty, so each line is handed out once.
std::vector<std::wstring> TakeDebugLines() { return std::exchange(state.debug_lines, {}); }

}  // namespace dll_faults

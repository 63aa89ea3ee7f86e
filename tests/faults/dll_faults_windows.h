// Stands between ornavel.dll and the system on Windows, as io_faults does on
// Linux: the entries of the DLL's import table for the file calls that Store,
// Close and LoadNodes make are pointed at hooks here, which record each call
// and make one chosen call fail.

#ifndef ORNAVEL_TESTS_FAULTS_DLL_FAULTS_WINDOWS_H_
#define ORNAVEL_TESTS_FAULTS_DLL_FAULTS_WINDOWS_H_

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace dll_faults {

enum class Call {
  kCreateFile,
  kGetAttributes,   // GetFileAttributesW
  kFinalPath,       // GetFinalPathNameByHandleW
  kFullPath,        // GetFullPathNameW
  kGetInformation,  // GetFileInformationByHandle
  kGetInformationEx,  // GetFileInformationByHandleEx: basic information, the reparse tag
  kSetInformation,  // SetFileInformationByHandle: attributes, rename, removal
  kSetPointer,      // SetFilePointerEx
  kSetEnd,          // SetEndOfFile
  kRead,            // ReadFile
  kWrite,           // WriteFile
  kFlush,           // FlushFileBuffers
  kClose,           // CloseHandle
  kGetSecurity,     // GetSecurityInfo
  kSetSecurity,     // SetSecurityInfo
  kSecurityControl, // GetSecurityDescriptorControl
};

const char* NameOf(Call call);

// One call made while counting.
struct Record {
  Call call = Call::kCreateFile;
  HANDLE handle = INVALID_HANDLE_VALUE;  // the handle it worked on
  std::wstring path;                     // the first path it was given; a rename's target
  DWORD access = 0;                      // CreateFileW's access
  DWORD disposition = 0;                 // CreateFileW's disposition
  DWORD flags = 0;                       // the class of file information; what security is set
  HANDLE returned = INVALID_HANDLE_VALUE;  // what CreateFileW returned
  FILETIME creation_time = {};           // learned by GetFileInformationByHandle or set
  std::string acl;                       // the DACL that GetSecurityInfo gave or Set... was given
  bool failed = false;                   // the caller was told of an error
};

enum class Fault {
  kFail,   // fails with the error given; CloseHandle still closes
  kShort,  // WriteFile writes half of what it was asked, at least one byte;
           // ReadFile reads nothing, as at the end of the file
};

// Points module's import of library!function at hook; false if module
// imports no such function.
bool PatchImport(HMODULE module, const char* library, const char* function, void* hook);

// Points ornavel.dll's imports at the hooks. Returns what went wrong, or "".
std::string Install();

// Starts counting afresh. Call n (from 1) fails as told; n = 0 fails none.
void Arm(long n, Fault fault = Fault::kFail, DWORD error = 0);

// After Arm, runs act just before the call counted as number n (from 1) is
// made, as another program might act at that moment; its own calls are not
// counted, and no rule applies to them. Rules that act sets (SetRules) hold
// from that call on, as another program's change would: a link made to
// lead elsewhere, say. The next Arm forgets it.
void PauseAt(long n, std::function<void()> act);

// Stops counting; the calls made since Arm, in order.
std::vector<Record> Disarm();

// Rules that hold for every call until changed, armed or not, as the system
// or another program would impose them:
// - paths of MAX_PATH characters or more are refused unless in the \\?\ form;
// - no new file may be made in the directory;
// - dispid.dat may be read, but not opened for writing;
// - the DACL of dispid.dat is protected from its directory's;
// - dispid.dat belongs to another user (LocalSystem), as a file another
//   user made and this one may write;
// - every open of dispid.dat is refused, as for a scanner's moment;
// - a rename over dispid.dat reports failure after it took effect, as a
//   reply lost on the way from a server would;
// - every rename is refused with rename_refused, where that is not 0, as
//   another program's lasting hold or the system's refusal would;
// - dispid.dat is a symbolic link to link_target (relative to its
//   directory), where that is not empty, whose final path the system will
//   not give: the reparse data tells where it leads (Wine has no Windows
//   links to look at);
// - dispid.dat is a reparse point of reparse_tag, where that is not 0,
//   which is no link (a cloud file's placeholder, a deduplicated file), and
//   whose final path the system will not give;
// - the file system keeps no security: every GetSecurityInfo and
//   SetSecurityInfo fails with ERROR_INVALID_FUNCTION;
// - no handle's final path is given (GetFinalPathNameByHandleW refused);
// - room reserved as allocation alone is refused as not implemented, as
//   Wine answers, where allocation_refused;
// - names take up to 255 UTF-16 characters, as on NTFS, where
//   ntfs_name_lengths: one that the host's file system would refuse for
//   its length in bytes (255 of UTF-8) is made there under a short name of
//   its own, and known by the name given.
// Whatever the rules, a handle does only what it was opened for, as on
// Windows (Wine does not always refuse): its DACL is set only with
// WRITE_DAC, it is renamed or removed only with DELETE. A protection given
// to a DACL is kept, as Windows keeps it and Wine does not; room reserved
// as allocation alone (FileAllocationInfo), which Wine does not implement,
// is taken as granted, as Windows grants it, unless allocation_refused.
struct Rules {
  bool limit_path_length = false;
  bool no_new_files = false;
  bool node_file_read_only = false;
  bool protected_node_file = false;
  bool node_file_of_another_owner = false;
  bool node_file_refused = false;
  bool rename_fails_after_taking_effect = false;
  DWORD rename_refused = 0;
  const wchar_t* link_target = nullptr;
  DWORD reparse_tag = 0;
  bool no_security = false;
  bool final_path_refused = false;
  bool allocation_refused = false;
  bool ntfs_name_lengths = false;
};
void SetRules(const Rules& rules);

// Called at the moment the DLL renames its new file over dispid.dat, with
// the path of that new file, as another program would act then; null for
// none.
using RenameWatcher = void (*)(const std::wstring& new_file);
void WatchRenames(RenameWatcher watcher);

// The lines that the DLL has told a debugger (OutputDebugStringW) since the
// last call, each with its line break.
std::vector<std::wstring> TakeDebugLines();

}  // namespace dll_faults

#endif  // ORNAVEL_TESTS_FAULTS_DLL_FAULTS_WINDOWS_H_

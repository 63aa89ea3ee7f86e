// Stands between ornavel.dll and the system on Windows, as io_faults does on
// Linux: the entries of the DLL's import table for the file calls that Store,
// Close and LoadNodes make are pointed at hooks here, which record each call
// and make one chosen call fail.

#ifndef ORNAVEL_TESTS_FAULTS_DLL_FAULTS_WINDOWS_H_
#define ORNAVEL_TESTS_FAULTS_DLL_FAULTS_WINDOWS_H_

#include <windows.h>

#include <string>
#include <vector>

namespace dll_faults {

enum class Call {
  kCreateFile,
  kGetInformation,  // GetFileInformationByHandle
  kSetInformation,  // SetFileInformationByHandle
  kGetSize,         // GetFileSizeEx
  kSetPointer,      // SetFilePointerEx
  kSetEnd,          // SetEndOfFile
  kRead,            // ReadFile
  kWrite,           // WriteFile
  kFlush,           // FlushFileBuffers
  kClose,           // CloseHandle
  kMove,            // MoveFileExW
  kDelete,          // DeleteFileW
  kGetSecurity,     // GetSecurityInfo
  kSetSecurity,     // SetSecurityInfo
  kAccess,          // the C runtime's _access
};

const char* NameOf(Call call);

// One call made while counting.
struct Record {
  Call call = Call::kCreateFile;
  HANDLE handle = INVALID_HANDLE_VALUE;  // the handle it worked on
  std::wstring path;                     // the first path it was given
  DWORD access = 0;                      // CreateFileW's access
  DWORD disposition = 0;                 // CreateFileW's disposition
  DWORD flags = 0;                       // MoveFileExW's flags; the class of file information
  HANDLE returned = INVALID_HANDLE_VALUE;  // what CreateFileW returned
  FILETIME creation_time = {};           // learned by GetFileInformationByHandle or set
  std::string acl;                       // the DACL that GetSecurityInfo gave or Set... was given
  bool failed = false;                   // the caller was told of an error
};

enum class Fault {
  kFail,   // fails with the error given; CloseHandle still closes
  kShort,  // WriteFile writes half of what it was asked, at least one byte
};

// Points ornavel.dll's imports at the hooks. Returns what went wrong, or "".
std::string Install();

// Starts counting afresh. Call n (from 1) fails as told; n = 0 fails none.
void Arm(long n, Fault fault = Fault::kFail, DWORD error = 0);

// Stops counting; the calls made since Arm, in order.
std::vector<Record> Disarm();

// Rules that hold for every call until changed, armed or not, as the system
// or another program would impose them:
// - paths of MAX_PATH characters or more are refused unless in the \\?\ form;
// - no new file may be made in the directory;
// - dispid.dat may be read, but not opened for writing.
struct Rules {
  bool limit_path_length = false;
  bool no_new_files = false;
  bool node_file_read_only = false;
};
void SetRules(const Rules& rules);

}  // namespace dll_faults

#endif  // ORNAVEL_TESTS_FAULTS_DLL_FAULTS_WINDOWS_H_

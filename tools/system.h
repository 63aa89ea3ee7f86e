// What the tool needs of the system beyond what the library offers. One
// file for each platform implements it: system_posix.cpp and
// system_windows.cpp.

#ifndef ORNAVEL_TOOLS_SYSTEM_H_
#define ORNAVEL_TOOLS_SYSTEM_H_

#include <cstdio>
#include <string>

namespace ornavel::tool {

// Holds a lock on the node file at path for as long as it lives, so that
// runs of the tool that read or change one file take turns, however they
// name it (symbolic links, hard links, other spellings of its directory):
// readers share it, a change holds it alone, and no reader sees another
// run's unfinished write in place. Where another run holds it for more than
// a moment, says so on stderr and waits, or with wait false fails at once.
// Hosts take no such lock. Throws Failure where it cannot be taken.
//
// On POSIX the lock is a flock on the file itself, taken again when a run
// that held it replaced the file meanwhile; a change where there is no file
// yet makes it, empty, to lock it, and removes it again if nothing took its
// place. On Windows it is a mutex in the global namespace named after the
// file: its final path (links followed, case folded), or its volume and file
// index where it has other names.
class FileLock {
 public:
  enum class Mode { kRead, kChange };

  FileLock(const std::string& path, Mode mode, bool wait);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

 private:
  std::string path_;
  long long handle_ = -1;
  bool made_ = false;  // the empty file made to be locked
};

// Makes a new directory that only this user may enter, in the system's
// temporary directory, and returns its path. Throws Failure if it cannot.
std::string MakeTempDirectory();

bool IsTerminal(std::FILE* stream);

// How the node file's text is encoded for hosts on this system, in words:
// the bytes of the library's char* interface; and whether that is UTF-8.
const char* NodeTextEncoding();
bool NodeTextIsUtf8();

// Whether c separates a path's parts here ('/'; on Windows '\\' too).
bool IsSeparator(char c);

// Whether path names one of the devices that every directory holds (on
// Windows NUL, CON, COM1..., whatever follows a dot, or a \\.\ path).
bool IsDeviceName(const std::string& path);

// word as it is typed at this system's shell, so that a command shown in a
// message can be pasted: as it is where no byte of it is special, else
// quoted (POSIX: in single quotes, a quote as '\''; Windows: in double
// quotes).
std::string ShellWord(const std::string& word);

// text, in the code page of the library's char* interface (the system's
// ANSI code page on Windows; UTF-8, taken as it is, on POSIX), as UTF-8.
std::string CodePageToUtf8(const std::string& text);

// Makes a write to a pipe that its reader has left fail with EPIPE, instead
// of ending the tool (POSIX's SIGPIPE), so that the failure can be reported.
void IgnoreBrokenPipe();

// Makes a write past the file size limit fail with EFBIG, instead of ending
// the tool (POSIX's SIGXFSZ), so that a store under the limit fails cleanly
// and removes its new file.
void IgnoreFileSizeLimit();

// Makes stream pass bytes unchanged (Windows translates line ends otherwise).
void SetBinary(std::FILE* stream);

}  // namespace ornavel::tool

#endif  // ORNAVEL_TOOLS_SYSTEM_H_

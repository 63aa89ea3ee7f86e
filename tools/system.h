// What the tool needs of the system beyond what the library offers. One
// file for each platform implements it: system_posix.cpp and
// system_windows.cpp.

#ifndef ORNAVEL_TOOLS_SYSTEM_H_
#define ORNAVEL_TOOLS_SYSTEM_H_

#include <cstdio>
#include <string>
#include <string_view>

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

  // Whether the lock made the file, empty, where there was none.
  bool made() const { return made_; }

 private:
  std::string path_;
  long long handle_ = -1;
  bool made_ = false;  // the empty file made to be locked
};

// Interrupts: a user's key or the system asking the tool to end (POSIX:
// SIGINT, SIGTERM, SIGHUP, SIGQUIT; Windows: Ctrl-C, Ctrl-Break, the
// console closing). From here on, one ends the run at once, as it asks,
// having first removed the empty file made for a change's lock where that
// is still there.
void HandleInterrupts();

// Holds interrupts while a save acts on the file: one that comes meanwhile
// waits. When it goes, one that came ends the run as it asks, unless
// StayHeld said that the disk changed: then they are held until the run
// ends, with the status that is true of the disk.
class HeldInterrupts {
 public:
  HeldInterrupts();
  ~HeldInterrupts();
  HeldInterrupts(const HeldInterrupts&) = delete;
  HeldInterrupts& operator=(const HeldInterrupts&) = delete;

  void StayHeld() { stay_ = true; }

 private:
  bool stay_ = false;
  // The mask it replaced, where the system has one.
  [[maybe_unused]] unsigned char saved_[128] = {};
};

// The interrupt that came while held and still waits ("SIGINT",
// "Ctrl-C"...), or null.
const char* HeldInterrupt();

// Makes a new directory that only this user may enter, in the system's
// temporary directory, named "ornavel-" + purpose + a random part, and
// returns its path. Throws Failure if it cannot.
std::string MakeTempDirectory(const char* purpose);

// The editor where neither VISUAL nor EDITOR names one: vi (Windows: notepad).
const char* DefaultEditor();

// Runs editor, a command as a user writes it in VISUAL or EDITOR (a
// program, and words to give it), on file, as git runs an editor (POSIX:
// by the shell, file an argument of its own that the shell never reads as
// a command; Windows: the command line, file quoted), and waits for it
// with the terminal its own: Ctrl-C and SIGQUIT go to the editor, not to
// this run. Its exit status (128 + n for a signal n); throws Failure where
// it cannot be started.
int RunEditor(const std::string& editor, const std::string& file);

bool IsTerminal(std::FILE* stream);

// The keys that end input typed at a terminal ("Ctrl-D").
const char* EndOfInputKeys();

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
// quoted (POSIX: in single quotes, a quote as \', a control byte in $'...';
// Windows: in double quotes).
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

// Writes all of bytes to the descriptor of stream (standard output or
// error), going on past a write that a signal interrupted (EINTR) or cut
// short; 0, or the error that stopped it.
int WriteAll(std::FILE* stream, std::string_view bytes);

// Makes stream pass bytes unchanged (Windows translates line ends otherwise).
void SetBinary(std::FILE* stream);

}  // namespace ornavel::tool

#endif  // ORNAVEL_TOOLS_SYSTEM_H_

// The only interface that differs per platform. Each platform has one file
// behind it, which offers the same steps under the same names; the order of
// the steps of a save, and when to give up renaming, are the business of
// src/file/save.cpp, and what the bytes of the node file mean that of
// src/file/. The rest of the library sees nothing else of the system.

#ifndef ORNAVEL_PLATFORM_PLATFORM_H_
#define ORNAVEL_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace ornavel::platform {

// The separator between a directory and a name in a path.
extern const char kPathSeparator;

// The steps of reading and saving a file, so that a failure names its step.
enum class Step {
  kNone,  // no step failed
  kLook,  // learn the file's state
  kReadLink,
  kFollowLinks,
  kOpenDirectory,
  kOpen,
  kRead,
  kCreate,     // create the new file beside the old one
  kLookAtNew,  // learn the new file's state
  kCarryOver,  // give the new file who may read the old one
  kGiveAway,   // give it the old one's owner, after which it could not be removed
  kWrite,
  kSync,
  kClose,
  kRename,         // place the new file over the old one
  kSyncDirectory,  // make the rename durable: the content is replaced by then
  kReserve,        // reserve room for writing in place
  kCutToSize,
  kChanged,  // the name no longer leads to the file learned, or read
};

// How a file operation ended: in success, or at a step that failed, with the
// system's error for it (errno on POSIX, GetLastError's code on Windows).
struct Status {
  Step step = Step::kNone;
  int error = 0;

  bool ok() const { return step == Step::kNone; }
};

// The system's own words for an error code of a Status.
std::string ErrorText(int error);

// Whether a failed status says that nothing is at the path, and only that:
// no file, or no directory on the way to it. The one test of absence.
bool IsAbsent(const Status& status);

// Looks for anything at path: ok if something is there (or a link is), else
// the reason, which IsAbsent tells apart.
Status Look(const std::string& path);

// Which file a path leads to, so that two paths, or one path at two
// moments, can be told to name one file or not.
struct FileIdentity {
  bool known = false;         // volume and index were learned
  std::uint64_t volume = 0;   // the device, or the volume's serial number
  std::uint64_t index = 0;    // the inode, or the file index
  std::uint64_t size = 0;     // where known: for telling a changed file
  std::int64_t modified = 0;  // the same: the last change, in the system's unit
  std::uint64_t names = 0;    // where known: how many names it has (hard links)
  bool absent = false;        // nothing is at the path, its links followed
  // The path made full, whether known or not; on Windows, where the file
  // could be opened, its final path (links followed, the system's spelling).
  std::string full_path;
};

// The file (or directory) at path, following links. Where it cannot be
// looked at, only its full path is known.
FileIdentity Identify(const std::string& path);

// Whether two identities name one file: by volume and index where both are
// known, else by full path.
inline bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  if (a.known && b.known) return a.volume == b.volume && a.index == b.index;
  return a.full_path == b.full_path;
}

// Whether now is the file that was, unchanged: the same file, of the same
// size and time of the last change of its content.
inline bool SameContent(const FileIdentity& was, const FileIdentity& now) {
  return SameFile(was, now) && was.size == now.size && was.modified == now.modified;
}

// Takes a file's bytes block by block, in order, and may change a block in
// place. Returns false to stop the reading.
using BlockSink = std::function<bool(char* block, std::size_t size)>;

// Passes the whole content of the file at path to sink, in blocks, so that a
// large file is never held whole. Fails if the file cannot be opened, is a
// directory, or cannot be read to its end; the blocks passed before a failed
// read have been passed. With identity, says which file was read.
Status ReadFileBytes(const std::string& path, const BlockSink& sink,
                     FileIdentity* identity = nullptr);

// --- The steps of a save ---

// What a save learns of the file it is to replace, and the new file that it
// makes beside it. Each platform defines them; these pointers own them, and
// a new file that goes before it took the old one's place is removed.
struct OldFile;
struct NewFile;
struct Release {
  void operator()(OldFile* old) const noexcept;
  void operator()(NewFile* file) const noexcept;
};
using OldFilePtr = std::unique_ptr<OldFile, Release>;
using NewFilePtr = std::unique_ptr<NewFile, Release>;

enum class OldKind {
  kUnknown,  // not learned: the learn failed before it knew
  kAbsent,   // nothing there yet
  kRegular,  // a file of one name, open for reading and writing
  kNamed,    // a regular file with other names (hard links)
  kDevice,   // a device or a pipe, which takes the bytes as they come
};

// Learns the file at path: where its links lead, what it is, its size and
// who may read it, from the file opened for reading and writing (so that
// every part of the state is of one file); opens its directory. Fails, and
// the file is to be left alone, where this process may not both read and
// write it, or where its state cannot be learned for any reason but that
// nothing is there. What it learned before a failure, KindOf tells.
Status LearnOldFile(const std::string& path, OldFilePtr* old);
OldKind KindOf(const OldFile& old);
std::uint64_t SizeOf(const OldFile& old);
FileIdentity IdentityOf(const OldFile& old);

// Whether the name of the old file, and each link on the way to it, still
// leads to the file learned, in the state this save learned it or its own
// last act left it: the same file (device and inode; volume and file
// index), size, times of the last change of content and of state, and
// number of names; where nothing was there, still nothing. Fails where the
// name cannot be looked at for any reason but that nothing is there.
Status StillThere(const OldFile& old, bool* same);

// Learns the old file's state again from the file open for writing in
// place, after this save's own act changed it (a reserve moves its times),
// so that the next look compares with what that act left.
Status LearnOwnChange(OldFile& old);

// Makes the name of a new file beside a file of the given name, length
// (in the directory's units: bytes, or UTF-16 characters) and the longest
// name the directory takes, from a random number. The name is in the
// encoding of paths (UTF-8 on Windows).
using NewFileNamer = std::string (*)(std::string_view name, std::size_t length,
                                     std::size_t longest, unsigned random);

// Creates a new file beside the old one (beside the last target of its
// links), named by namer, exclusively, never through a link, that no other
// program may open meanwhile where the system allows; with the old file's
// permissions, or those that fopen "w" gives a new file.
Status CreateFileBeside(const OldFile& old, NewFileNamer namer, NewFilePtr* file);

// Gives the new file what the old one had, as far as this process may: its
// owner and group, its permissions and ACL, its attributes and extended
// attributes. What is refused (for want of a right, of support or of room)
// is passed over and left for KeepsAccess to find; any other failure, such
// as an I/O error, ends it (Step::kCarryOver). The owner is not given where
// this process could no longer remove the new file then.
Status CarryOver(const OldFile& old, NewFile& file);

// Whether the new file, as it stands, gives the old one's owner, group,
// permissions, ACL and attributes: the same users may read it, and the same
// may not. Other attributes do not count. *refusal is ok where it does;
// else Step::kCarryOver, or Step::kGiveAway where only the owner differs,
// not given so that the new file could still be removed (no error in
// either). Fails (Step::kLookAtNew) where the new file cannot be looked at.
Status KeepsAccess(const OldFile& old, NewFile& file, Status* refusal);

Status Write(NewFile& file, std::string_view bytes);
Status Sync(NewFile& file);

// Lets go of the new file before its rename, where the system allows, so
// that what a file system reports only then (NFS: no room, no quota, an I/O
// error) keeps the old file. (Windows renames through the open handle.)
Status Close(const OldFile& old, NewFile& file);

// The renames of the new file to the old one's name: the one step that a
// reader sees. A rename that reports failure but may have taken effect is
// looked into: where the new file is then at the name, it is placed (ok);
// where that cannot be told, it is neither placed nor removed (Remove
// leaves it and says so).

// Replaces whatever is at the name.
Status RenameOver(const OldFile& old, NewFile& file);
// Only where nothing is at the name: Step::kChanged where something is.
Status RenameNoReplace(const OldFile& old, NewFile& file);
// Exchanges the two names, in one step: the new file at the old one's
// name, and what was there under the new file's. Exchanged again, it undoes
// itself.
Status Exchange(const OldFile& old, NewFile& file);
// After an exchange, whether what is under the new file's name is the old
// file as learned: the same file, size, time of the last change of content,
// and number of names (the exchange itself moves the time of the last
// change of state).
Status ExchangedIsOld(const OldFile& old, const NewFile& file, bool* same);
// After an exchange, removes the old file from under the new file's name.
Status RemoveExchanged(NewFile& file);
// Whether a status says that the system has no such rename here (renameat2
// flags on some file systems and kernels; an exchange on Windows).
bool IsUnsupported(const Status& status);

// Makes the rename durable. A failure here comes after the content was
// replaced: only whether the new name survives a power loss is unknown.
Status SyncDirectory(const OldFile& old, NewFile& file);

// Whether a rename that reported failure may all the same have placed the
// new file, which the system could not tell (then it is not removed).
bool MayBePlaced(const NewFile& file);

// The full path of the new file, in the encoding of paths.
std::string PathOf(const NewFile& file);

// Lets go of the new file: removes it unless it took the old one's place.
// Returns its path where it is left beside the old file (its removal
// failed, or a rename of unknown outcome may have placed it), else "".
std::string Remove(NewFilePtr file);

// Writing the old file itself, where it cannot be replaced: opened for it
// (truncated, for a device; on Windows, where the file opened is not the
// one learned, Step::kChanged), its room reserved (*grown: whether the file
// may have grown to size, which is undone by cutting it back), written from
// its start, cut to size and synced. WriteInPlace adds what it wrote to
// *written, also when it fails.
Status OpenInPlace(OldFile& old);
Status ReserveInPlace(OldFile& old, std::uint64_t size, bool* grown);
Status WriteInPlace(OldFile& old, std::string_view bytes, std::uint64_t* written);
Status CutToSize(OldFile& old, std::uint64_t size);
Status SyncInPlace(OldFile& old);
Status CloseInPlace(OldFile& old);

// A refusal after which the old file is written in place instead: one that
// fopen "w" and writing it would not have met.
struct Refusal {
  Step step;
  int error;
};

// This platform's refusals of the new file's steps (create, write, sync,
// rename) that writing in place does not meet.
struct Refusals {
  const Refusal* begin;
  const Refusal* end;
};
Refusals InPlaceRefusals();

// --- Telling a host's developer ---

// The full path of path, made by the working directory as it stands now, in
// the same encoding as path.
std::string FullPathText(const std::string& path);

// Shows a line to a debugger, where the system has a channel for that
// (Windows: OutputDebugStringW); elsewhere it does nothing. The line is in
// the encoding of the library's paths.
void DebugOutput(const std::string& line);

// --- Identifiers ---

// Room for a GUID identifier and its NUL.
inline constexpr std::size_t kGuidTextSize = 37;

// Writes a fresh GUID as 36 upper-case hexadecimal digits and hyphens,
// 8-4-4-4-12, and its NUL. False, with out untouched, if the system gave none.
bool NewGuidText(char* out);

}  // namespace ornavel::platform

#endif  // ORNAVEL_PLATFORM_PLATFORM_H_

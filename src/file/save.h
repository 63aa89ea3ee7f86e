// Saving bytes as the content of a file, written once over the platform's
// steps: where the file is renamed over and where it is written in place.

#ifndef ORNAVEL_FILE_SAVE_H_
#define ORNAVEL_FILE_SAVE_H_

#include <functional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace ornavel {

// Takes bytes to write, piece by piece.
using ByteSink = std::function<void(std::string_view)>;
// Makes the bytes of a file by passing them, in order, to the sink it gets.
// It may be called more than once, and gives the same bytes each time.
using ByteSource = std::function<void(const ByteSink&)>;

// What a save left at the file's name.
enum class Left {
  kNew,         // the new content (where only the rename's sync failed, its name may not be durable)
  kUntouched,   // nothing: no file was written or cut, whatever is at the name
  kOld,         // the file that was there, with exactly its old bytes
  kNoFile,      // still no file, as before the save
  kPartlyNew,   // the file, written in place partway
  kOldOrNew,    // the old content or the new: a rename whose outcome the system did not tell
  kElsewhere,   // the name leads to a file not written; the file written in place, which
                // another program moved or replaced meanwhile, holds the new content
};

// How a save ended.
struct SaveResult {
  platform::Status status;  // how the save ended
  // Where the old file was written in place because the new file met a
  // refusal: that refusal, kept also when writing in place then failed
  // (with no error, Step::kCarryOver or Step::kGiveAway, where the new file
  // could not be given who may read the old one). Ok where nothing was
  // refused.
  platform::Status refusal;
  Left left = Left::kNew;
  // A file that the save made or moved beside the node file and could not
  // remove, its full path; "" where none is left.
  std::string beside;
  // What it holds: the new content, else what the name held before.
  bool beside_new = true;

  bool ok() const { return status.ok(); }
};

// Makes the bytes of source the content of the file at path, which is
// created if it is not there. The new content goes to a new file beside the
// old one, which is synced and renamed over it, so that a reader, a crash or
// a power loss sees the old content or the new, never a mix. The old file is
// written in place instead where renaming would lose what the plain write
// keeps: it has other names (hard links); a new file cannot be made, filled
// or renamed for want of rights or room, where writing the old one can
// still succeed; or the new file could not be given the same owner, group,
// permissions, ACL or attributes. A device or a pipe takes the bytes as they
// come.
//
// Before each act on the file (each rename, and writing in place before its
// first byte and after its sync), the save looks again: the name, and each
// link on the way, must still lead to the file learned, in the state the
// save learned or left it (the same file, size, times of the last change of
// content and of state, and number of names); where nothing was there,
// nothing may be there yet, and no rename replaces what came meanwhile.
// Where a look fails, nothing is written, cut or removed (Step::kChanged),
// and the save learns the file that is there and goes again, once.
//
// Its status is ok once the new content is whole on disk. Otherwise the
// failing step and its error, and in left what it left at the name. A file
// that this process may not both read and write is left alone, and so is
// one whose state cannot be learned.
//
// With expected, the save is refused (Step::kChanged) unless the file is
// still the one that identity describes: the same file, size and time of
// its last change, or none where none was there; and it does not go again.
SaveResult SaveBytes(const std::string& path, const ByteSource& source,
                     const platform::FileIdentity* expected = nullptr);

}  // namespace ornavel

#endif  // ORNAVEL_FILE_SAVE_H_

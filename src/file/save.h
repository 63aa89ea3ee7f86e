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

// How a save ended.
struct SaveResult {
  platform::Status status;  // how the save ended
  // Where the old file was written in place because the new file met a
  // refusal: that refusal, kept also when writing in place then failed
  // (Step::kCarryOver, with no error, where the new file could not be given
  // who may read the old one). Ok where nothing was refused.
  platform::Status refusal;
  // Whether a failed save left the old bytes exactly: not after a failure
  // midway through writing in place.
  bool old_kept = true;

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
// Its status is ok once the new content is whole on disk. Otherwise the
// failing step and its error: before the rename, the file keeps its old
// content; after it (Step::kSyncDirectory), the content is new but its name
// may not be on disk yet; in place, a failure before the first byte leaves
// the old bytes, and one midway the file partly new. A file that this process may not both
// read and write is left alone, and so is one whose state cannot be learned.
//
// With expected, the save is refused (Step::kChanged) unless the file is
// still the one that identity describes: the same file, size and time of
// its last change, or none where none was there.
SaveResult SaveBytes(const std::string& path, const ByteSource& source,
                     const platform::FileIdentity* expected = nullptr);

}  // namespace ornavel

#endif  // ORNAVEL_FILE_SAVE_H_

// The order of a save's steps and its fallbacks, the same on every
// platform: the platform offers the steps and says which of its refusals
// writing in place would not meet.

#include "file/save.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace ornavel {
namespace {

using platform::Status;
using platform::Step;

// Whether status is a refusal of the new file that the plain write of the
// old file would not meet.
bool WritesInPlaceAfter(const Status& status) {
  const platform::Refusals refusals = platform::InPlaceRefusals();
  return std::any_of(refusals.begin, refusals.end, [&status](const platform::Refusal& refusal) {
    return refusal.step == status.step && refusal.error == status.error;
  });
}

// Whether the old file is the one that expected describes.
bool Unchanged(const platform::FileIdentity& expected, const platform::OldFile& old) {
  const platform::FileIdentity now = platform::IdentityOf(old);
  if (!expected.known || !now.known) return expected.known == now.known;
  return platform::SameFile(expected, now) && expected.size == now.size &&
         expected.modified == now.modified;
}

// Whether the old file's name still leads to the file learned (see
// platform::StillThere): Step::kChanged where it does not.
Status StillThere(const platform::OldFile& old, bool written) {
  bool same = false;
  const Status status = platform::StillThere(old, written, &same);
  if (!status.ok()) return status;
  return same ? Status{} : Status{Step::kChanged, 0};
}

// Writes source over the old file as it stands, after refusal (ok where
// none sent it there). Its bytes are made whole in memory first, so that the
// room for them is reserved before an old byte changes and nothing is
// allocated once one has.
SaveResult SaveInPlace(platform::OldFile& old, const ByteSource& source, Status refusal = {}) {
  SaveResult result;
  result.refusal = refusal;
  std::string bytes;
  source([&bytes](std::string_view piece) { bytes.append(piece); });
  Status& status = result.status;
  status = platform::OpenInPlace(old);
  if (!status.ok()) return result;
  std::uint64_t written = 0;
  // The bytes are to reach the file that the name leads to: another program
  // may have put a file of its own there meanwhile. (The reserve that comes
  // next changes no byte, but may the time of the last change.)
  status = StillThere(old, /*written=*/false);
  if (status.ok()) status = platform::ReserveInPlace(old, bytes.size());
  if (status.ok()) status = platform::WriteInPlace(old, bytes, &written);
  if (!status.ok() && written == 0) {
    // Nothing new was written: the file is given back its old size, and so
    // holds exactly its old bytes, unless that too fails.
    result.old_kept = platform::CutToSize(old, platform::SizeOf(old)).ok();
  }
  if (status.ok()) status = platform::CutToSize(old, bytes.size());
  if (status.ok()) status = platform::SyncInPlace(old);
  if (status.ok()) status = StillThere(old, /*written=*/true);
  const Status closed = platform::CloseInPlace(old);
  if (status.ok()) status = closed;
  result.old_kept = result.old_kept && written == 0;
  return result;
}

// What fopen "w" and writing do, for a device or a pipe: the bytes go as
// they come, and it stays what it is.
SaveResult WriteThrough(platform::OldFile& old, const ByteSource& source) {
  SaveResult result;
  Status& status = result.status;
  status = platform::OpenInPlace(old);
  if (!status.ok()) return result;
  std::uint64_t written = 0;
  source([&](std::string_view piece) {
    if (status.ok()) status = platform::WriteInPlace(old, piece, &written);
  });
  const Status closed = platform::CloseInPlace(old);
  if (status.ok()) status = closed;
  result.old_kept = written == 0;
  return result;
}

SaveResult Ended(const Status& status) {
  SaveResult result;
  result.status = status;
  return result;
}

// One save of source to what path leads to; Step::kChanged where the name
// came to lead to another file than the one learned before the save could
// act on it, or where expected is not the file there.
SaveResult SaveOnce(const std::string& path, const ByteSource& source,
                    const platform::FileIdentity* expected) {
  platform::OldFilePtr old;
  Status status = platform::LearnOldFile(path, &old);
  if (!status.ok()) return Ended(status);
  if (expected != nullptr && !Unchanged(*expected, *old)) return Ended({Step::kChanged, 0});
  const platform::OldKind kind = platform::KindOf(*old);
  if (kind == platform::OldKind::kDevice) return WriteThrough(*old, source);
  // Every name of the file is to get the new content.
  if (kind == platform::OldKind::kNamed) return SaveInPlace(*old, source);
  const bool existing = kind == platform::OldKind::kRegular;

  platform::NewFilePtr file;
  status = platform::CreateFileBeside(*old, &file);
  if (!status.ok()) {
    return existing && WritesInPlaceAfter(status) ? SaveInPlace(*old, source, status)
                                                  : Ended(status);
  }
  if (existing) {
    bool keeps = false;
    status = platform::CarryOver(*old, *file);
    if (status.ok()) status = platform::KeepsAccess(*old, *file, &keeps);
    if (!status.ok() || !keeps) platform::Remove(std::move(file));
    // An I/O error here is no refusal: the plain write would meet it too.
    if (!status.ok()) return Ended(status);
    // Renaming would change who may read the file; writing it keeps that.
    if (!keeps) return SaveInPlace(*old, source, {Step::kCarryOver, 0});
  }
  source([&](std::string_view piece) {
    if (status.ok()) status = platform::Write(*file, piece);
  });
  if (status.ok()) status = platform::Sync(*file);
  if (status.ok()) status = platform::Close(*old, *file);
  if (status.ok()) status = platform::Rename(*old, *file, /*checked=*/expected != nullptr);
  if (!status.ok()) {
    platform::Remove(std::move(file));
    return existing && WritesInPlaceAfter(status) ? SaveInPlace(*old, source, status)
                                                  : Ended(status);
  }
  return Ended(platform::SyncDirectory(*old, *file));
}

}  // namespace

SaveResult SaveBytes(const std::string& path, const ByteSource& source,
                     const platform::FileIdentity* expected) {
  SaveResult result = SaveOnce(path, source, expected);
  // A host saves to the file that is there: where another program put one
  // of its own at the name meanwhile, the save learns it and goes again,
  // once.
  if (expected == nullptr && result.status.step == Step::kChanged) {
    result = SaveOnce(path, source, nullptr);
  }
  return result;
}

}  // namespace ornavel

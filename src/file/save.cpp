// The order of a save's steps, its looks and its fallbacks, the same on
// every platform: the platform offers the steps and says which of its
// refusals writing in place would not meet.

#include "file/save.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "file/new_file_name.h"

namespace ornavel {
namespace {

using platform::OldKind;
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
  return platform::SameContent(expected, now);
}

// The look before an act: Step::kChanged where the name no longer leads to
// the file in the state the save knows (see platform::StillThere).
Status LookAgain(const platform::OldFile& old) {
  bool same = false;
  const Status status = platform::StillThere(old, &same);
  if (!status.ok()) return status;
  return same ? Status{} : Status{Step::kChanged, 0};
}

// What a save that failed before it did anything to the file leaves, as far
// as it learned it: where the file changed meanwhile, whatever is there.
Left Untouched(const platform::OldFile& old, const Status& failure) {
  if (failure.step == Step::kChanged) return Left::kUntouched;
  switch (platform::KindOf(old)) {
    case OldKind::kUnknown: return Left::kUntouched;
    case OldKind::kAbsent: return Left::kNoFile;
    default: return Left::kOld;
  }
}

// How a save ended, and what it left where it failed.
SaveResult Ended(const Status& status, Left left) {
  SaveResult result;
  result.status = status;
  result.left = status.ok() ? Left::kNew : left;
  return result;
}

// Writes source over the old file as it stands, after refusal (ok where
// none sent it there). Its bytes are made whole in memory first, so that the
// room for them is reserved before an old byte changes and nothing is
// allocated once one has. Each write is looked before: a file that changed
// meanwhile, or one the name no longer leads to, is not written, and is cut
// back only where this save's own reserve grew it and its own write failed.
SaveResult SaveInPlace(platform::OldFile& old, const ByteSource& source, Status refusal = {}) {
  std::string bytes;
  source([&bytes](std::string_view piece) { bytes.append(piece); });
  const std::uint64_t old_size = platform::SizeOf(old);
  SaveResult result = Ended(platform::OpenInPlace(old), Left::kOld);
  result.refusal = refusal;
  Status& status = result.status;
  if (!result.ok()) {
    if (status.step == Step::kChanged) result.left = Left::kUntouched;
    return result;
  }
  bool grown = false;
  status = LookAgain(old);
  if (status.ok()) {
    status = platform::ReserveInPlace(old, bytes.size(), &grown);
    // The reserve moves the file's times, and where it grew the file (also
    // partway, failing), its end: taken in at once, so that only another
    // program's change shows at the next look.
    const Status learned = status.ok() || grown ? platform::LearnOwnChange(old) : Status{};
    if (status.ok()) status = learned;
  }
  if (status.ok()) status = LookAgain(old);
  std::uint64_t written = 0;
  if (status.ok()) status = platform::WriteInPlace(old, bytes, &written);
  if (!status.ok() && written == 0) {
    // Nothing new was written. Where this save's own reserve grew the file,
    // it is given back its old size, after a look: a file that a look finds
    // changed is never cut.
    result.left = status.step == Step::kChanged ? Left::kUntouched : Left::kOld;
    if (grown) {
      Status cut = LookAgain(old);
      if (cut.ok()) cut = platform::CutToSize(old, old_size);
      if (!cut.ok()) result.left = Left::kPartlyNew;
    }
  }
  if (status.ok()) status = platform::CutToSize(old, bytes.size());
  if (status.ok()) status = platform::SyncInPlace(old);
  if (!status.ok() && written > 0) result.left = Left::kPartlyNew;
  if (status.ok()) {
    // The bytes are on disk: whether the name still leads to them is what
    // is left to know.
    status = platform::LearnOwnChange(old);
    if (status.ok()) status = LookAgain(old);
    if (!status.ok()) {
      result.left = status.step == Step::kChanged ? Left::kElsewhere : Left::kOldOrNew;
    }
  }
  const Status closed = platform::CloseInPlace(old);
  if (status.ok()) status = closed;
  if (status.ok()) result.left = Left::kNew;
  return result;
}

// What fopen "w" and writing do, for a device or a pipe: the bytes go as
// they come, and it stays what it is.
SaveResult WriteThrough(platform::OldFile& old, const ByteSource& source) {
  SaveResult result = Ended(platform::OpenInPlace(old), Left::kOld);
  if (!result.ok()) return result;
  Status& status = result.status;
  std::uint64_t written = 0;
  source([&](std::string_view piece) {
    if (status.ok()) status = platform::WriteInPlace(old, piece, &written);
  });
  const Status closed = platform::CloseInPlace(old);
  if (status.ok()) status = closed;
  result.left = status.ok() ? Left::kNew : written == 0 ? Left::kOld : Left::kPartlyNew;
  return result;
}

// Puts the new file in the old one's place, after a look: where nothing was
// there, by a rename that replaces nothing; with checked, by exchanging the
// two and making sure that what came out is the old file, unchanged (else
// the exchange is undone); otherwise by a rename over it. *beside: the file
// that came out, where it could not be removed, or could not go back.
Status Place(const platform::OldFile& old, platform::NewFile& file, bool checked,
             std::string* beside) {
  Status status = LookAgain(old);
  if (!status.ok()) return status;
  if (platform::KindOf(old) == OldKind::kAbsent) {
    status = platform::RenameNoReplace(old, file);
    if (!platform::IsUnsupported(status)) return status;
    // Where the system cannot refuse to replace, the look must do.
    status = LookAgain(old);
    return status.ok() ? platform::RenameOver(old, file) : status;
  }
  if (checked) {
    status = platform::Exchange(old, file);
    if (!platform::IsUnsupported(status)) {
      if (!status.ok()) return status;
      bool same = false;
      status = platform::ExchangedIsOld(old, file, &same);
      if (!status.ok() || !same) {
        // Another program's file came out: it goes back to its name.
        const Status back = platform::Exchange(old, file);
        if (!back.ok()) {
          *beside = platform::PathOf(file);
          return back;
        }
        return status.ok() ? Status{Step::kChanged, 0} : status;
      }
      // Once more after a failure: a removal refused for a moment.
      if (!platform::RemoveExchanged(file).ok() && !platform::RemoveExchanged(file).ok()) {
        *beside = platform::PathOf(file);
      }
      return {};
    }
    status = LookAgain(old);
    if (!status.ok()) return status;
  }
  return platform::RenameOver(old, file);
}

// One save of source to what path leads to; Step::kChanged where the name
// came to lead to another file than the one learned before the save could
// act on it, or where expected is not the file there.
SaveResult SaveOnce(const std::string& path, const ByteSource& source,
                    const platform::FileIdentity* expected) {
  platform::OldFilePtr old;
  Status status = platform::LearnOldFile(path, &old);
  if (!status.ok()) return Ended(status, Untouched(*old, status));
  if (expected != nullptr && !Unchanged(*expected, *old)) {
    return Ended({Step::kChanged, 0}, Left::kUntouched);
  }
  const OldKind kind = platform::KindOf(*old);
  if (kind == OldKind::kDevice) return WriteThrough(*old, source);
  // Every name of the file is to get the new content.
  if (kind == OldKind::kNamed) return SaveInPlace(*old, source);
  const bool existing = kind == OldKind::kRegular;

  // Where the new file does not take the old one's place, it is removed,
  // and the old file is kept, or written in place after a refusal: one that
  // the plain write would not meet, or where the new file could not keep who
  // may read the old one (refused).
  const auto instead = [&](const Status& failure, platform::NewFilePtr file,
                           bool refused = false) {
    const std::string beside = platform::Remove(std::move(file));
    SaveResult result = refused || (existing && WritesInPlaceAfter(failure))
                            ? SaveInPlace(*old, source, failure)
                            : Ended(failure, Untouched(*old, failure));
    if (!beside.empty()) result.beside = beside;
    return result;
  };
  platform::NewFilePtr file;
  status = platform::CreateFileBeside(*old, NewFileName, &file);
  if (!status.ok()) return instead(status, std::move(file));
  if (existing) {
    Status refusal;
    status = platform::CarryOver(*old, *file);
    if (status.ok()) status = platform::KeepsAccess(*old, *file, &refusal);
    // An I/O error here is no refusal: the plain write would meet it too.
    if (!status.ok()) return instead(status, std::move(file));
    // Renaming would change who may read the file; writing it keeps that.
    if (!refusal.ok()) return instead(refusal, std::move(file), /*refused=*/true);
  }
  source([&](std::string_view piece) {
    if (status.ok()) status = platform::Write(*file, piece);
  });
  if (status.ok()) status = platform::Sync(*file);
  if (status.ok()) status = platform::Close(*old, *file);
  std::string beside;
  if (status.ok()) status = Place(*old, *file, /*checked=*/expected != nullptr, &beside);
  if (!status.ok() && !beside.empty()) {
    // The exchange took effect and could not be undone: the new content is
    // at the name, and what was there is beside it.
    SaveResult result = Ended(status, Left::kNew);
    result.beside = beside;
    result.beside_new = false;
    return result;
  }
  if (!status.ok() && platform::MayBePlaced(*file)) {
    // The rename may have taken effect: the new file stays where it is,
    // which may be the old one's name, and nothing is written in place.
    SaveResult result = Ended(status, Left::kOldOrNew);
    result.beside = platform::Remove(std::move(file));
    return result;
  }
  if (!status.ok()) return instead(status, std::move(file));
  SaveResult result = Ended(platform::SyncDirectory(*old, *file), Left::kNew);
  result.beside = beside;
  result.beside_new = false;
  return result;
}

}  // namespace

SaveResult SaveBytes(const std::string& path, const ByteSource& source,
                     const platform::FileIdentity* expected) {
  SaveResult result = SaveOnce(path, source, expected);
  // A host saves to the file that is there: where another program put one
  // of its own at the name meanwhile, or changed it, the save learns it and
  // goes again, once.
  if (expected == nullptr && result.status.step == Step::kChanged) {
    result = SaveOnce(path, source, nullptr);
  }
  return result;
}

}  // namespace ornavel

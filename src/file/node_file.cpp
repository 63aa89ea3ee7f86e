// The node file members of Ornavel, on top of the platform's files of bytes.

#include "file/node_file.h"

#include <exception>
#include <optional>

#include "file/diagnostics.h"
#include "file/save.h"
#include "file/text_mode.h"
#include "ornavel.h"

namespace ornavel {

const char* StepName(platform::Step step) {
  using platform::Step;
  switch (step) {
    case Step::kNone: return "done";
    case Step::kLook: return "learn the file's state";
    case Step::kReadLink: return "read the link";
    case Step::kFollowLinks: return "follow the links";
    case Step::kOpenDirectory: return "open the directory";
    case Step::kOpen: return "open";
    case Step::kRead: return "read";
    case Step::kCreate: return "create a new file";
    case Step::kLookAtNew: return "learn the new file's state";
    case Step::kCarryOver: return "give the new file who may read the old one";
    case Step::kGiveAway:
      return "give the new file the old one's owner and still be able to remove it";
    case Step::kWrite: return "write";
    case Step::kSync: return "sync";
    case Step::kClose: return "close";
    case Step::kRename: return "rename";
    case Step::kSyncDirectory: return "sync the directory";
    case Step::kReserve: return "reserve room";
    case Step::kCutToSize: return "cut to size";
    case Step::kChanged: return "changed while it was being saved";
  }
  return "?";
}

std::string Describe(const platform::Status& status) {
  if (status.step == platform::Step::kChanged) return StepName(status.step);
  if (status.error == 0) return std::string("could not ") + StepName(status.step);
  return platform::ErrorText(status.error) + " (" + StepName(status.step) + ")";
}

std::string ReadFailure(const std::string& name, const platform::Status& status) {
  return "cannot read " + name + ": " + Describe(status);
}

namespace {

// What a failed save left at path, in words.
std::string LeftWords(const std::string& path, Left left) {
  switch (left) {
    case Left::kNew: return path + " holds the new content";
    case Left::kUntouched: return "nothing was written";
    case Left::kOld: return "the old file is kept";
    case Left::kNoFile: return "no file was made";
    case Left::kPartlyNew: return "the file may be partly new";
    case Left::kOldOrNew: return path + " may hold its old content or the new";
    case Left::kElsewhere:
      return "the new content went into the file that " + path +
             " led to, which another program moved or replaced meanwhile; the file now at " +
             path + " was not written";
  }
  return "?";
}

}  // namespace

std::string BesideWords(const std::string& path, const SaveResult& result) {
  if (result.beside.empty()) return "";
  return result.beside + " is left beside it, holding " +
         (result.beside_new ? "the new content" : "what " + path + " held before");
}

std::string WhatIsLeft(const std::string& path, const SaveResult& result) {
  if (result.left == Left::kOldOrNew && !result.beside.empty()) {
    return "the rename may have taken effect: " + path + " holds the new content, or its old " +
           "content and " + result.beside + " the new";
  }
  std::string words = LeftWords(path, result.left);
  if (!result.beside.empty()) words += "; " + BesideWords(path, result);
  return words;
}

std::string SaveFailure(const std::string& path, const SaveResult& result) {
  if (result.status.step == platform::Step::kSyncDirectory) {
    std::string words = path + " holds the new content, but its new name may not be on disk " +
                        "yet, and may not survive a power loss: " + Describe(result.status);
    if (!result.beside.empty()) words += "; " + BesideWords(path, result);
    return words;
  }
  std::string words = "could not write " + path + ": " + Describe(result.status);
  if (!result.refusal.ok()) words += ", writing in place after " + Describe(result.refusal);
  return words + "; " + WhatIsLeft(path, result);
}

std::string PathIn(std::string_view directory, std::string_view name) {
  std::string path;
  path.reserve(directory.size() + 1 + name.size());
  path.append(directory).append(1, platform::kPathSeparator).append(name);
  return path;
}

std::string NodeFilePath(std::string_view directory) { return PathIn(directory, kNodeFileName); }

bool NodeFileReader::Take(char* block, std::size_t size) {
  return decoder_.Decode(block, size, [this](std::string_view text) { merger_.Feed(text); });
}

void NodeFileReader::Finish() {
  decoder_.Finish([this](std::string_view text) { merger_.Feed(text); });
  merger_.Finish();
}

platform::Status ReadNodeFile(const std::string& path, NodeTable& table,
                        platform::FileIdentity* identity) {
  NodeFileReader reader(table);
  const platform::Status status = platform::ReadFileBytes(
      path, [&reader](char* block, std::size_t size) { return reader.Take(block, size); },
      identity);
  reader.Finish();
  return status;
}

SaveResult WriteNodeFile(const std::string& path, const NodeTable& table,
                         const platform::FileIdentity* expected) {
  return SaveBytes(
      path, [&table](const ByteSink& sink) { FormatNodeText(table, /*crlf=*/true, sink); },
      expected);
}

namespace {

// The file whose last load was cut by an error, and that error: it is
// there, or may be, but was not read to its end, so the table may lack
// entries that it holds. Store leaves that file alone, and no other, until
// a load reads it whole.
struct CutLoad {
  platform::FileIdentity file;
  platform::Status status;
};
std::optional<CutLoad> cut_load;

// Whether path leads to the file whose last load was cut. Where it now leads
// to nothing, nothing of that file is left to lose.
bool LastLoadWasCut(const std::string& path) {
  if (!cut_load) return false;
  const platform::FileIdentity now = platform::Identify(path);
  return !now.absent && platform::SameFile(cut_load->file, now);
}

}  // namespace
}  // namespace ornavel

void Ornavel::OpenCreate(const char* directory) {
  if (directory == nullptr || *directory == '\0') return;
  _fpath = ornavel::NodeFilePath(directory);
  ornavel::cut_load.reset();
  if (!ornavel::platform::IsAbsent(ornavel::platform::Look(_fpath))) LoadNodes();
}

void Ornavel::LoadNodes() {
  namespace platform = ornavel::platform;
  if (_fpath.empty()) return;
  platform::FileIdentity read;
  const ornavel::platform::Status status = ornavel::ReadNodeFile(_fpath, _mapper, &read);
  auto& cut_load = ornavel::cut_load;
  if (status.ok()) {
    if (cut_load && platform::SameFile(cut_load->file, read)) cut_load.reset();
  } else if (!platform::IsAbsent(status)) {
    cut_load = ornavel::CutLoad{read.known ? read : platform::Identify(_fpath), status};
    ornavel::TellCutLoad(_fpath, status);
  }
}

void Ornavel::Store() {
  if (_fpath.empty()) return;
  try {
    if (ornavel::LastLoadWasCut(_fpath)) {
      ornavel::TellSkippedSave(_fpath, ornavel::cut_load->status);
      return;
    }
    const ornavel::SaveResult result = ornavel::WriteNodeFile(_fpath, _mapper);
    if (!result.ok() || !result.refusal.ok() || !result.beside.empty()) {
      ornavel::TellSave(_fpath, result);
    }
  } catch (const std::exception&) {
    // Memory ran out: a save that failed, which left the old file as it was
    // and nothing beside it. A host built with another compiler could not
    // catch the exception.
    ornavel::TellOutOfMemory(_fpath);
  }
}

void Ornavel::Close() {
  Store();
  _mapper.clear();
}

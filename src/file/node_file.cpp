// The node file members of Ornavel, on top of the platform's files of bytes.

#include "file/node_file.h"

#include <exception>

#include "file/text_mode.h"
#include "ornavel.h"

namespace ornavel {

std::string Describe(const FileStatus& status) {
  return platform::ErrorText(status.error) + " (" + status.step + ")";
}

bool IsMissing(const FileStatus& status) {
  return !status.ok() && platform::IsNotFound(status.error);
}

bool FileExists(const std::string& path) { return platform::Exists(path); }

std::string PathIn(std::string_view directory, std::string_view name) {
  std::string path;
  path.reserve(directory.size() + 1 + name.size());
  path.append(directory).append(1, platform::kPathSeparator).append(name);
  return path;
}

std::string NodeFilePath(std::string_view directory) { return PathIn(directory, kNodeFileName); }

FileStatus ReadFileBytes(const std::string& path, std::string* bytes) {
  bytes->clear();
  return platform::ReadFileBytes(path, [bytes](char* block, std::size_t size) {
    bytes->append(block, size);
    return true;
  });
}

FileStatus ReadNodeText(const std::string& path,
                        const std::function<void(std::string_view)>& sink) {
  DiskTextDecoder decoder;
  const FileStatus status = platform::ReadFileBytes(
      path, [&](char* block, std::size_t size) { return decoder.Decode(block, size, sink); });
  decoder.Finish(sink);
  return status;
}

FileStatus ReadNodeFile(const std::string& path, NodeTable& table) {
  NodeTextMerger merger(table);
  const FileStatus status =
      ReadNodeText(path, [&merger](std::string_view text) { merger.Feed(text); });
  merger.Finish();
  return status;
}

FileStatus WriteNodeFile(const std::string& path, const NodeTable& table) {
  return platform::WriteFileBytes(path, [&table](const platform::ByteSink& sink) {
    FormatNodeText(table, /*crlf=*/true, sink);
  });
}

namespace {

// Whether the last load of the node file was cut by an error: the file is
// there, or may be, but was not read to its end, so the table may lack
// entries that it holds. Store leaves such a file alone until a load reads
// it whole, rather than replace it with what was read.
bool load_cut = false;

}  // namespace
}  // namespace ornavel

void Ornavel::OpenCreate(const char* directory) {
  if (directory == nullptr || *directory == '\0') return;
  _fpath = ornavel::NodeFilePath(directory);
  ornavel::load_cut = false;
  if (ornavel::FileExists(_fpath)) LoadNodes();
}

void Ornavel::LoadNodes() {
  if (_fpath.empty()) return;
  const ornavel::FileStatus status = ornavel::ReadNodeFile(_fpath, _mapper);
  ornavel::load_cut = !status.ok() && !ornavel::IsMissing(status);
}

void Ornavel::Store() {
  if (_fpath.empty() || ornavel::load_cut) return;
  try {
    ornavel::WriteNodeFile(_fpath, _mapper);
  } catch (const std::exception&) {
    // Memory ran out: a save that failed, which left the old file as it was
    // and nothing beside it. A host built with another compiler could not
    // catch the exception.
  }
}

void Ornavel::Close() {
  Store();
  _mapper.clear();
}

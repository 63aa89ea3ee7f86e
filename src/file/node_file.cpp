// The node file members of Ornavel, on top of the platform's text files.

#include "file/node_file.h"

#include "ornavel.h"
#include "platform/platform.h"

namespace ornavel {

std::string NodeFilePath(std::string_view directory) {
  std::string path;
  path.reserve(directory.size() + 1 + sizeof kNodeFileName);
  path.append(directory).append(1, platform::kPathSeparator).append(kNodeFileName);
  return path;
}

bool ReadNodeFile(const std::string& path, NodeTable& table) {
  NodeTextMerger merger(table);
  if (!platform::ReadText(path, [&merger](std::string_view text) { merger.Feed(text); })) {
    return false;
  }
  merger.Finish();
  return true;
}

bool WriteNodeFile(const std::string& path, const NodeTable& table) {
  // CR LF goes in here where the platform's writes do not put it in.
  return platform::WriteText(path, [&table](const platform::TextSink& sink) {
    FormatNodeText(table, !platform::kWritesCrLf, sink);
  });
}

}  // namespace ornavel

void Ornavel::OpenCreate(const char* directory) {
  if (directory == nullptr || *directory == '\0') return;
  _fpath = ornavel::NodeFilePath(directory);
  if (ornavel::platform::Exists(_fpath)) LoadNodes();
}

void Ornavel::LoadNodes() {
  if (_fpath.empty()) return;
  ornavel::ReadNodeFile(_fpath, _mapper);
}

void Ornavel::Store() {
  if (_fpath.empty()) return;
  ornavel::WriteNodeFile(_fpath, _mapper);
}

void Ornavel::Close() {
  Store();
  _mapper.clear();
}

#include "node_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "file/node_file.h"
#include "platform/text_mode.h"
#include "status.h"

namespace ornavel::tool {
namespace {

constexpr std::size_t kBlock = 1 << 20;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

Failure CannotRead(const std::string& name, int error) {
  return Failure(kFileError, "cannot read " + name + ": " + std::strerror(error));
}

// Calls take(block, size) for each block of stream until it returns false;
// throws Failure on a read error.
template <typename Take>
void ReadBlocks(std::FILE* stream, const std::string& name, Take&& take) {
  std::unique_ptr<char[]> block(new char[kBlock]);
  std::size_t n;
  while ((n = std::fread(block.get(), 1, kBlock, stream)) > 0) {
    if (!take(block.get(), n)) return;
  }
  if (std::ferror(stream)) throw CannotRead(name, errno);
}

// ReadBlocks of the file at path. False if there is no file.
template <typename Take>
bool ReadFileBlocks(const std::string& path, Take&& take) {
  errno = 0;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    if (errno == ENOENT) return false;
    throw CannotRead(path, errno);
  }
  ReadBlocks(file.get(), path, take);
  return true;
}

// Text mode's view of the file at path, piece by piece, to sink.
template <typename Sink>
bool ReadFileText(const std::string& path, Sink&& sink) {
  DiskTextDecoder decoder;
  const bool found = ReadFileBlocks(
      path, [&](char* block, std::size_t size) { return decoder.Decode(block, size, sink); });
  decoder.Finish(sink);
  return found;
}

// Compares text that arrives in pieces with the text of a table: each
// entry's identifier, "=", data and LF in key order.
class TableTextMatcher {
 public:
  explicit TableTextMatcher(const NodeTable& table) : entry_(table.begin()), end_(table.end()) {}

  // False once the text so far differs from the table's.
  bool Match(std::string_view text) {
    while (matches_ && !text.empty()) {
      if (entry_ == end_) return matches_ = false;
      const std::string_view rest = Field().substr(offset_);
      const std::size_t n = std::min(rest.size(), text.size());
      if (text.substr(0, n) != rest.substr(0, n)) return matches_ = false;
      text.remove_prefix(n);
      offset_ += n;
      while (entry_ != end_ && offset_ == Field().size()) Next();
    }
    return matches_;
  }

  // Whether the whole text was the table's.
  bool Whole() const { return matches_ && entry_ == end_; }

 private:
  std::string_view Field() const {
    switch (field_) {
      case 0:
        return entry_->first;
      case 1:
        return "=";
      case 2:
        return entry_->second;
      default:
        return "\n";
    }
  }

  void Next() {
    offset_ = 0;
    if (++field_ == 4) {
      field_ = 0;
      ++entry_;
    }
  }

  NodeTable::const_iterator entry_, end_;
  int field_ = 0;
  std::size_t offset_ = 0;
  bool matches_ = true;
};

}  // namespace

bool ReadBytes(const std::string& path, std::string* bytes) {
  bytes->clear();
  return ReadFileBlocks(path, [bytes](char* block, std::size_t size) {
    bytes->append(block, size);
    return true;
  });
}

std::string ReadStream(std::FILE* stream, const std::string& name) {
  std::string bytes;
  ReadBlocks(stream, name, [&bytes](char* block, std::size_t size) {
    bytes.append(block, size);
    return true;
  });
  return bytes;
}

bool LoadTable(const std::string& path, NodeTable& table) {
  NodeTextMerger merger(table);
  if (!ReadFileText(path, [&merger](std::string_view text) { merger.Feed(text); })) return false;
  merger.Finish();
  return true;
}

void SaveTable(const std::string& path, const NodeTable& table) {
  bool holds = WriteNodeFile(path, table);
  if (holds) {
    // Store reports nothing to a host; the tool reads back what it wrote.
    TableTextMatcher matcher(table);
    holds = ReadFileText(path, [&matcher](std::string_view text) { matcher.Match(text); }) &&
            matcher.Whole();
  }
  if (!holds) throw Failure(kFileError, "could not write " + path);
}

}  // namespace ornavel::tool

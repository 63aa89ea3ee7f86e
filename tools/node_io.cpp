#include "node_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "file/node_file.h"
#include "status.h"

namespace ornavel::tool {
namespace {

constexpr std::size_t kBlock = 1 << 20;

Failure CannotRead(const std::string& name, const std::string& reason) {
  return Failure(kFileError, "cannot read " + name + ": " + reason);
}

// Ok, or false for a missing file; throws Failure for any other failure.
bool Found(const FileStatus& status, const std::string& path) {
  if (IsMissing(status)) return false;
  if (!status.ok()) throw CannotRead(path, Describe(status));
  return true;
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
  return Found(ReadFileBytes(path, bytes), path);
}

std::string ReadStream(std::FILE* stream, const std::string& name) {
  std::string bytes;
  std::unique_ptr<char[]> block(new char[kBlock]);
  std::size_t n;
  while ((n = std::fread(block.get(), 1, kBlock, stream)) > 0) bytes.append(block.get(), n);
  if (std::ferror(stream)) throw CannotRead(name, std::strerror(errno));
  return bytes;
}

bool LoadTable(const std::string& path, NodeTable& table) {
  return Found(ReadNodeFile(path, table), path);
}

void SaveTable(const std::string& path, const NodeTable& table) {
  const FileStatus written = WriteNodeFile(path, table);
  if (!written.ok()) throw Failure(kFileError, "could not write " + path + ": " + Describe(written));
  // Store reports nothing to a host; the tool reads back what it wrote.
  TableTextMatcher matcher(table);
  const FileStatus read =
      ReadNodeText(path, [&matcher](std::string_view text) { matcher.Match(text); });
  if (!read.ok()) throw CannotRead(path, Describe(read) + ", after writing it");
  if (!matcher.Whole()) {
    throw Failure(kFileError, "could not write " + path + ": it does not read back as written");
  }
}

}  // namespace ornavel::tool

#include "node_io.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <filesystem>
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
  if (platform::IsAbsent(status)) return false;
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

// Whether path names one of Windows' devices (NUL, CON, COM1...), which are
// there in every directory, whatever follows a dot, or \\.\ names one.
bool IsWindowsDevice(const std::string& path) {
#ifdef _WIN32
  if (path.rfind("\\\\.\\", 0) == 0) return true;
  std::string name = std::filesystem::path(path).stem().string();
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const char* device : {"NUL", "CON", "PRN", "AUX", "CONIN$", "CONOUT$"}) {
    if (name == device) return true;
  }
  return name.size() == 4 && (name.rfind("COM", 0) == 0 || name.rfind("LPT", 0) == 0) &&
         name[3] >= '1' && name[3] <= '9';
#else
  (void)path;
  return false;
#endif
}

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
  if (!written.ok())
    throw Failure(kFileError, "could not write " + path + ": " + Describe(written));
  // The status says that the bytes reached the disk. Reading them back
  // confirms that the file loads as the table, which a host that stored
  // meanwhile (hosts take no lock) would have changed.
  TableTextMatcher matcher(table);
  const FileStatus read =
      ReadNodeText(path, [&matcher](std::string_view text) { matcher.Match(text); });
  if (!read.ok()) throw CannotRead(path, Describe(read) + ", after writing it");
  if (!matcher.Whole()) {
    throw Failure(kFileError, "could not write " + path + ": it does not read back as written");
  }
}

bool IsStream(const std::string& path) {
  if (path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0) return true;
  if (IsWindowsDevice(path)) return true;
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  return std::filesystem::exists(status) && !std::filesystem::is_regular_file(status) &&
         !std::filesystem::is_directory(status);
}

void StreamTable(const std::string& path, const NodeTable& table) {
  const auto failed = [&path](const char* step) {
    return Failure(kFileError, "could not write " + path + ": " + std::strerror(errno) + " (" +
                                   step + ")");
  };
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) throw failed("open");
  bool written = true;
  FormatNodeText(table, /*crlf=*/true, [&](std::string_view text) {
    written = written && std::fwrite(text.data(), 1, text.size(), out) == text.size();
  });
  if (!written || std::fflush(out) != 0) {
    const Failure failure = failed("write");
    std::fclose(out);
    throw failure;
  }
  if (std::fclose(out) != 0) throw failed("close");
}

}  // namespace ornavel::tool

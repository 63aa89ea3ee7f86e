#include "node_io.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string_view>

#include "file/node_file.h"
#include "output.h"
#include "progress.h"
#include "status.h"
#include "system.h"

namespace ornavel::tool {
namespace {

constexpr std::size_t kBlock = 1 << 20;

// Tells each line to the check and the progress, where there are those.
class LoadObserver : public NodeTextMerger::LineObserver {
 public:
  LoadObserver(NodeChecker* checker, Progress* progress) : checker_(checker), progress_(progress) {}

  void OnLine(std::size_t number, std::string_view line, const std::string_view* id,
              std::string_view data, bool fresh) override {
    if (checker_ != nullptr) checker_->OnLine(number, line, id, data, fresh);
    if (progress_ != nullptr) progress_->Lines(number);
  }

 private:
  NodeChecker* checker_;
  Progress* progress_;
};

}  // namespace

namespace {

Loaded LoadWhole(const std::string& path, NodeTable& table, bool check, Progress* progress) {
  Loaded loaded;
  NodeChecker checker;
  LoadObserver observer(check ? &checker : nullptr, progress);
  NodeFileReader reader(table, check || progress != nullptr ? &observer : nullptr);
  const auto take = [&](char* block, std::size_t size) {
    // The check must see the block first: the reader gets it as writable memory and may decode it
    // in place.
    if (check) checker.TakeBytes(std::string_view(block, size));
    return reader.Take(block, size);
  };
  std::size_t total = 0;
  if (path == kStandardStream) {
    SetBinary(stdin);
    std::unique_ptr<char[]> block(new char[kBlock]);
    bool reading = true;
    std::size_t n;
    while ((n = std::fread(block.get(), 1, kBlock, stdin)) > 0) {
      // Counts bytes the reader no longer takes as well, since checker.Finish needs the full size:
      // with 10 bytes and a 0x1A at offset 6, it reports 10 - 6 - 1 = 3 ignored.
      total += n;
      if (reading) reading = take(block.get(), n);  // past a 0x1A byte, only counted
    }
    // fread returns 0 both at the end and on an error, so only ferror tells a broken input from a
    // complete one.
    if (std::ferror(stdin)) {
      throw Failure(kFileError, "cannot read standard input: " + std::string(std::strerror(errno)));
    }
  } else {
    const platform::Status status = platform::ReadFileBytes(path, take, &loaded.identity);
    if (platform::IsAbsent(status)) return loaded;
    if (!status.ok()) throw Failure(kFileError, ReadFailure(path, status));
    total = static_cast<std::size_t>(loaded.identity.size);
  }
  reader.Finish();
  loaded.found = true;
  // Comes after reader.Finish(), so that table.size() includes whatever that call still adds.
  if (check) loaded.report = checker.Finish(table.size(), total);
  return loaded;
}

}  // namespace

// An empty dir goes to PathIn, since back() needs at least one character.
std::string PathInDirectory(const std::string& dir, const std::string& name) {
  return !dir.empty() && IsSeparator(dir.back()) ? dir + name : PathIn(dir, name);
}

Loaded LoadTable(const std::string& path, NodeTable& table, bool check, Progress* progress) {
  try {
    return LoadWhole(path, table, check, progress);
  } catch (const std::bad_alloc&) {
    const std::string name = path == kStandardStream ? "standard input" : path;
    throw Failure(kFileError, "out of memory reading " + name + SavedWords());
  }
}

void SaveTable(const std::string& path, const NodeTable& table,
               const platform::FileIdentity* expected) {
  SaveStream(
      path, [&table](const ByteSink& sink) { FormatNodeText(table, /*crlf=*/true, sink); },
      expected);
}

namespace {

std::string& LastSaved() {
  static std::string path;
  return path;
}

}  // namespace

std::string SavedWords() {
  return LastSaved().empty() ? "; nothing was changed" : ", after " + LastSaved() + " was saved";
}

void SaveStream(const std::string& path, const ByteSource& source,
                const platform::FileIdentity* expected) {
  SaveResult result;
  {
    // A user's key, or the system, waits while the save acts on the file,
    // and where the disk then changed, until the run ends: its status is
    // the disk's.
    HeldInterrupts held;
    try {
      result = SaveBytes(path, source, expected);
    } catch (const std::bad_alloc&) {
      // The save lets go of its new file, and the old one is as it was.
      throw Failure(kFileError, "out of memory writing " + path + "; the old file is kept");
    }
    const bool unchanged = result.left == Left::kOld || result.left == Left::kUntouched ||
                           result.left == Left::kNoFile;
    if (result.ok() || !unchanged) held.StayHeld();
  }
  if (result.ok()) {
    LastSaved() = path;
    if (!result.beside.empty()) Say(path + " is saved; " + BesideWords(path, result));
    return;
  }
  if (result.status.step == platform::Step::kChanged) {
    throw Failure(kFileError, path + " changed since it was read (another program saved it); " +
                                  WhatIsLeft(path, result) + ": run again");
  }
  throw Failure(kFileError, SaveFailure(path, result));
}

bool IsStream(const std::string& path) {
  if (path.rfind("/dev/", 0) == 0 || path.rfind("/proc/", 0) == 0) return true;
  if (IsDeviceName(path)) return true;
  std::error_code error;
  // Links are followed, so a link to a device counts as one, while a missing path or a directory
  // gives false.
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
    // Once one write falls short, the && skips the later ones, so no text lands after a gap.
    written = written && std::fwrite(text.data(), 1, text.size(), out) == text.size();
  });
  if (!written || std::fflush(out) != 0) {
    // Built before fclose, which may overwrite the errno that the message reports.
    const Failure failure = failed("write");
    std::fclose(out);
    throw failure;
  }
  if (std::fclose(out) != 0) throw failed("close");
}

}  // namespace ornavel::tool

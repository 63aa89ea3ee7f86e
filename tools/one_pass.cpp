#include "one_pass.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <string_view>
#include <utility>
#include <vector>

#include "file/node_file.h"
#include "output.h"
#include "progress.h"
#include "save_form.h"
#include "status.h"
#include "system.h"

namespace ornavel::tool {
namespace {

// Reads the file at path through reader, block by block; whether it is in
// the form (false also where it cannot be read: the full load says why,
// and so does *failure, where given). With identity, says which file was
// read, and where expected is given, stops before the first block unless
// it is that file, unchanged.
bool ReadInForm(const std::string& path, SaveFormReader& reader,
                platform::FileIdentity* identity = nullptr,
                const platform::FileIdentity* expected = nullptr,
                platform::Status* failure = nullptr) {
  platform::FileIdentity read;
  bool first = true, same = true;
  const platform::Status status = platform::ReadFileBytes(
      path,
      [&](char* block, std::size_t size) {
        if (first && expected != nullptr) {
          same = platform::SameContent(*expected, read);
          if (!same) return false;
        }
        first = false;
        return reader.Take(std::string_view(block, size));
      },
      &read);
  if (identity != nullptr) *identity = read;
  if (failure != nullptr) *failure = status;
  return status.ok() && same && reader.Finish();
}

void Count(Progress* progress, const SaveFormLine& line) {
  if (progress != nullptr) progress->Lines(line.number);
}

// The first visit in this pass that yields a value, over every line.
Pass FirstOf(const std::string& path, Progress* progress,
             const std::function<std::optional<std::string>(const SaveFormLine&)>& value) {
  Pass pass;
  std::optional<std::string> found;
  SaveFormReader reader([&](const SaveFormLine& line) {
    Count(progress, line);
    if (!found) found = value(line);
    return true;
  });
  if (!ReadInForm(path, reader)) return pass;
  pass.in_form = true;
  pass.found = std::move(found);
  return pass;
}

}  // namespace

// Read to the end: a later line of the same identifier would count in a
// load, and only the whole file shows that there is none.
Pass GetInOnePass(const std::string& path, const std::string& id, Progress* progress) {
  return FirstOf(path, progress, [&id](const SaveFormLine& line) {
    return line.id == id ? std::optional<std::string>(line.data) : std::nullopt;
  });
}

Pass FindInOnePass(const std::string& path, const std::string& data, Progress* progress) {
  return FirstOf(path, progress, [&data](const SaveFormLine& line) {
    return line.data == data ? std::optional<std::string>(line.id) : std::nullopt;
  });
}

// A file in the form holds none of what a load loses, nor lines out of
// order; what is left to note are spaces beside "=" and a byte order mark.
Pass CheckInOnePass(const std::string& path, CheckReport* report, Progress* progress) {
  Pass pass;
  std::vector<Finding> findings;
  bool byte_order_mark = false;
  std::size_t bytes = 0;
  SaveFormReader reader([&](const SaveFormLine& line) {
    Count(progress, line);
    if (line.number == 1) byte_order_mark = line.bytes.substr(0, 3) == "\xEF\xBB\xBF";
    if (std::string note = SpacesNote(line.id, line.data); !note.empty()) {
      findings.push_back({line.number, Finding::Kind::kNote, std::move(note)});
    }
    bytes += line.bytes.size();
    return true;
  });
  if (!ReadInForm(path, reader)) return pass;
  if (byte_order_mark) findings.push_back({1, Finding::Kind::kNote, ByteOrderMarkNote()});
  std::stable_sort(findings.begin(), findings.end(),
                   [](const Finding& a, const Finding& b) { return a.line < b.line; });
  report->findings = std::move(findings);
  report->entries = reader.lines();
  report->bytes = bytes;
  pass.in_form = true;
  return pass;
}

namespace {

// Reads the file once to see that it is in the form, then again to print
// it line by line: nothing is printed of a file that is not, nor of one
// that another program replaced between the two.
Pass PrintInTwoPasses(const std::string& path, Progress* progress,
                      const std::function<void(const SaveFormLine&)>& print,
                      const std::function<void()>& finish) {
  Pass pass;
  platform::FileIdentity read;
  SaveFormReader seen([&](const SaveFormLine& line) {
    Count(progress, line);
    return true;
  });
  if (!ReadInForm(path, seen, &read)) return pass;
  SaveFormReader printed([&](const SaveFormLine& line) {
    print(line);
    return true;
  });
  platform::FileIdentity again;
  platform::Status failure;
  if (!ReadInForm(path, printed, &again, &read, &failure)) {
    // Cut short, or changed in place while it was printed: what was
    // printed is not all, or not true.
    if (printed.lines() > 0) {
      if (!failure.ok()) throw Failure(kFileError, ReadFailure(path, failure));
      throw Failure(kFileError, path + " changed while it was read (another program saved "
                                       "it): run again");
    }
    return pass;
  }
  finish();
  pass.in_form = true;
  return pass;
}

}  // namespace

Pass ListInOnePass(const std::string& path, ListStyle style, bool escaped, Progress* progress) {
  ListPrinter printer(style, escaped);
  return PrintInTwoPasses(
      path, progress, [&](const SaveFormLine& line) { printer.Add(line.id, line.data); },
      [&] { printer.Finish(); });
}

// The file's bytes are those that Store writes for its table.
Pass ExportInOnePass(const std::string& path, Progress* progress) {
  SetBinary(stdout);
  return PrintInTwoPasses(
      path, progress, [](const SaveFormLine& line) { Print(line.bytes); }, [] {});
}

namespace {

// A file in the form, read line by line as its reader asks: a block at a
// time, its lines kept until they are taken.
class LineCursor {
 public:
  explicit LineCursor(const std::string& path)
      : in_(path, std::ios::binary), reader_([this](const SaveFormLine& line) {
          lines_.emplace_back(line.id, line.data);
          return true;
        }) {}

  // The line at hand; false at the end, or where the file is not in the form.
  bool Next() {
    if (!lines_.empty()) lines_.pop_front();
    while (lines_.empty() && !ended_) Fill();
    return !lines_.empty();
  }
  const std::string& id() const { return lines_.front().first; }
  const std::string& data() const { return lines_.front().second; }
  bool in_form() const { return in_ok_ && reader_.in_form(); }
  bool opened() const { return in_.is_open(); }

 private:
  void Fill() {
    block_.resize(kBlock);
    in_.read(block_.data(), static_cast<std::streamsize>(block_.size()));
    const auto got = static_cast<std::size_t>(in_.gcount());
    if (in_.bad() || (!in_ && !in_.eof())) in_ok_ = false;
    if (!in_ok_ || !reader_.Take(std::string_view(block_.data(), got))) {
      lines_.clear();
      ended_ = true;
    } else if (got < kBlock) {
      ended_ = true;
      if (!reader_.Finish()) lines_.clear();
    }
  }

  static constexpr std::size_t kBlock = 1 << 20;
  std::ifstream in_;
  bool in_ok_ = static_cast<bool>(in_);
  SaveFormReader reader_;
  std::deque<std::pair<std::string, std::string>> lines_{{}};  // the one before the first
  std::string block_;
  bool ended_ = false;
};

}  // namespace

Pass DiffInOnePass(const std::string& left, const std::string& right, DiffPrinter& printer) {
  Pass pass;
  platform::FileIdentity seen[2];
  const std::string* paths[2] = {&left, &right};
  for (int side = 0; side < 2; ++side) {
    SaveFormReader reader([](const SaveFormLine&) { return true; });
    if (!ReadInForm(*paths[side], reader, &seen[side])) return pass;
  }
  LineCursor l(left), r(right);
  // (A path that the C++ library cannot open, as one beyond MAX_PATH on
  // Windows, takes the full load.)
  if (!l.opened() || !r.opened()) return pass;
  DiffInKeyOrder(l, r, printer);
  // Each file as it was seen: not another saved over it, nor one changed
  // in place, between the two reads or during the second.
  for (int side = 0; side < 2; ++side) {
    const bool same = platform::SameContent(seen[side], platform::Identify(*paths[side]));
    if (!same || !(side == 0 ? l : r).in_form()) {
      throw Failure(kFileError, *paths[side] + " changed while it was read (another program "
                                               "saved it): run again");
    }
  }
  pass.in_form = true;
  return pass;
}

ByteSource CopyInOnePass(const std::string& path, Progress* progress) {
  return [path, progress](const ByteSink& sink) {
    SaveFormReader reader([progress](const SaveFormLine& line) {
      Count(progress, line);
      return true;
    });
    const platform::Status status = platform::ReadFileBytes(path, [&](char* block, std::size_t size) {
      if (!reader.Take(std::string_view(block, size))) return false;
      // Passed on whole: where a later line is not in the form, the save
      // is given up.
      sink(std::string_view(block, size));
      return true;
    });
    if (!status.ok() || !reader.Finish()) throw NotInForm();
  };
}

ByteSource ChangeInOnePass(const std::string& path, const Changes& changes,
                           std::vector<std::string>* absent, Progress* progress) {
  return [path, changes, absent, progress](const ByteSink& sink) {
    // The lines are passed on in pieces of this size, not one by one.
    constexpr std::size_t kPiece = 1 << 20;
    std::string piece;
    piece.reserve(kPiece);
    const auto put = [&](std::string_view bytes) {
      if (piece.size() + bytes.size() > kPiece && !piece.empty()) {
        sink(piece);
        piece.clear();
      }
      if (bytes.size() > kPiece) {
        sink(bytes);
      } else {
        piece.append(bytes);
      }
    };
    absent->clear();
    std::size_t changed = 0;  // entries set or removed
    const auto put_entry = [&](const std::string& id, const std::string& data) {
      put(id);
      put("=");
      put(data);
      put("\r\n");
    };
    // The change of an identifier that has no line: an entry of its own,
    // or an absent one not to be removed.
    const auto add = [&](const Changes::value_type& change) {
      if (!change.second) {
        absent->push_back(change.first);
        return;
      }
      ++changed;
      put_entry(change.first, *change.second);
    };
    auto next = changes.begin();
    SaveFormReader reader([&](const SaveFormLine& line) {
      Count(progress, line);
      for (; next != changes.end() && next->first < line.id; ++next) add(*next);
      if (next != changes.end() && next->first == line.id) {
        ++changed;  // replaced, or removed
        if (next->second) put_entry(next->first, *next->second);
        ++next;
        return true;
      }
      put(line.bytes);
      return true;
    });
    if (!ReadInForm(path, reader)) throw NotInForm();
    for (; next != changes.end(); ++next) add(*next);
    if (changed == 0) throw NoEntry();
    if (!piece.empty()) sink(piece);
  };
}

}  // namespace ornavel::tool

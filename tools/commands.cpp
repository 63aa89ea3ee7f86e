#include "commands.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <utility>

#include "demo.h"
#include "file/node_file.h"
#include "node_check.h"
#include "node_io.h"
#include "ornavel.h"
#include "output.h"
#include "shown_text.h"
#include "system.h"

namespace ornavel::tool {
namespace {

namespace fs = std::filesystem;

// Refuses text that the node file could not carry back unchanged.
// Identifiers also split at "=".
void RequireCarried(const std::string& text, const char* what, bool is_id) {
  const std::size_t at = text.find_first_of(is_id ? "=\n\x1a" : "\n\x1a");
  if (at == std::string::npos) return;
  const std::string where = std::string(what) + " has ";
  const std::string position = " at position " + std::to_string(at + 1);
  switch (text[at]) {
    case '=':
      throw Failure(kBadInput,
                    where + "\"=\"" + position + ": the file would split the identifier there");
    case '\n':
      throw Failure(kBadInput,
                    where + "a line break (LF)" + position + ": the file would end the line there");
    default:
      throw Failure(kBadInput,
                    where + "a byte 0x1A" + position + ": the file would end there on loading");
  }
}

// Refuses bytes (of name) that a host would lose data loading, naming the
// first line at fault and the command that shows every one.
void RequireLossless(std::string bytes, const std::string& name, const std::string& check,
                     const char* forced) {
  const CheckReport report = CheckNodeFile(std::move(bytes));
  if (!report.Loses()) return;
  const auto first = std::find_if(report.findings.begin(), report.findings.end(),
                                  [](const Finding& finding) { return finding.loses; });
  throw Failure(kFileError, name + " would lose data when loaded (line " +
                                std::to_string(first->line) + ": " + first->message + "; '" +
                                check + "' shows all); --force " + forced + " anyway");
}

NodeTable Loaded(const std::string& dir) {
  NodeTable table;
  LoadTable(NodeFilePath(dir), table);
  return table;
}

// The table of a node file that the user named: it must be there.
NodeTable LoadedFrom(const std::string& file) {
  NodeTable table;
  if (!LoadTable(file, table)) throw Failure(kBadInput, "no file " + Quoted(file));
  return table;
}

// The directory whose lock covers the node file of dir: that of the file
// that a store replaces, which is the last target where dispid.dat is a
// symbolic link, so that two names of one file take turns.
std::string LockDirectoryOf(const std::string& dir) {
  const fs::path path = NodeFilePath(dir);
  std::error_code error;
  if (!fs::is_symlink(path, error)) return dir;
  const fs::path target = fs::weakly_canonical(path, error);
  return error ? dir : target.parent_path().string();
}

// Changes the node file of dir under the directory's lock, so that runs of
// the tool take turns: loads it (refusing one that cannot be read, or that
// would lose data unless forced), lets change edit the table, then stores it
// and confirms what it stored.
template <typename Change>
int ChangeTable(const std::string& dir, const ChangeOptions& options, Change&& change) {
  const DirectoryLock lock(LockDirectoryOf(dir), options.wait);
  const std::string path = NodeFilePath(dir);
  if (!options.force) {
    // The check's bytes are let go before the table is loaded, so that a
    // large file is never held twice; its second read comes from the cache.
    std::string bytes;
    if (ReadBytes(path, &bytes)) {
      RequireLossless(std::move(bytes), path, "ornavel -C " + dir + " check", "changes it");
    }
  }
  NodeTable table;
  LoadTable(path, table);
  change(table);
  SaveTable(path, table);
  return kDone;
}

std::string NewGuid() {
  // Made as the library makes it, then taken out of the library's own
  // table again: the tool keeps its table apart.
  char data[] = "";
  char id[37];
  if (!Ornavel::CreateGuid(data, id)) throw Failure(kFileError, "the system made no GUID");
  Ornavel::RemoveNode(id);
  return id;
}

// "3 hours": an age, roughly, in the largest unit that fits twice.
std::string Age(std::chrono::seconds age) {
  const long long s = std::max<long long>(age.count(), 0);
  if (s < 120) return Counted(s, "second", "seconds");
  if (s < 120 * 60) return Counted(s / 60, "minute", "minutes");
  if (s < 48 * 3600) return Counted(s / 3600, "hour", "hours");
  return Counted(s / 86400, "day", "days");
}

// Notes the new files that a Store which did not finish left beside the
// node file: ".dispid.dat." and six characters.
void NoteLeftovers(const std::string& dir) {
  const std::string prefix = std::string(".") + kNodeFileName + ".";
  std::error_code error;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) continue;
    const auto age = fs::file_time_type::clock::now() - entry.last_write_time(error);
    Print(PathIn(dir, name) +
          ": note: " + Age(std::chrono::duration_cast<std::chrono::seconds>(age)) +
          " old, left by a save that did not finish; it can be removed\n");
  }
}

}  // namespace

int List(const std::string& dir, const std::string* file, ListStyle style) {
  if (style == ListStyle::kLines && IsTerminal(stdout)) style = ListStyle::kEscapedLines;
  PrintList(file != nullptr ? LoadedFrom(*file) : Loaded(dir), style);
  return kDone;
}

int Get(const std::string& dir, const std::string& id) {
  const NodeTable table = Loaded(dir);
  const auto it = table.find(id);
  if (it == table.end()) throw Failure(kNo, "no entry " + Quoted(id));
  Print(IsTerminal(stdout) ? Escaped(it->second) : it->second);
  Print("\n");
  return kDone;
}

int Find(const std::string& dir, const std::string& data) {
  for (const auto& [id, held] : Loaded(dir)) {
    if (held != data) continue;
    Print(IsTerminal(stdout) ? Escaped(id) : id);
    Print("\n");
    return kDone;
  }
  throw Failure(kNo, "no entry holds " + Quoted(data));
}

int Set(const std::string& dir, const std::string& id, const std::string& data,
        const ChangeOptions& options) {
  RequireCarried(id, "the identifier", true);
  RequireCarried(data, "the data", false);
  return ChangeTable(dir, options, [&](NodeTable& table) { table[id] = data; });
}

int Remove(const std::string& dir, const std::string& id, const ChangeOptions& options) {
  return ChangeTable(dir, options, [&](NodeTable& table) {
    if (table.erase(id) == 0) throw Failure(kNo, "no entry " + Quoted(id));
  });
}

int New(const std::string& dir, const std::string* parts, const std::string& data,
        const ChangeOptions& options) {
  // As CreateStreamGuid does: a GUID identifier when a part is empty.
  const bool composed = parts != nullptr && !parts[0].empty() && !parts[1].empty();
  RequireCarried(data, "the data", false);
  if (composed) RequireCarried(parts[0] + "-" + parts[1], "the identifier", true);
  std::string id;
  ChangeTable(dir, options, [&](NodeTable& table) {
    id = composed ? parts[0] + "-" + parts[1] : NewGuid();
    const auto [it, fresh] = table.try_emplace(id, data);
    if (fresh) return;
    if (!options.force) {
      throw Failure(kFileError, "an entry " + Quoted(id) + " exists, with the data " +
                                    Quoted(it->second) + "; --force replaces its data");
    }
    it->second = data;
  });
  // The entry is stored; a lost identifier must not go unnoticed, whatever
  // stops it from being printed.
  IgnoreBrokenPipe();
  Print(id);
  Print("\n");
  FinishOutput(", so the identifier of the stored entry, " + id + ", was not printed");
  return kDone;
}

int Slot(const std::string& name) {
  if (Ornavel::IsInStreamScrollSlot(name.c_str())) {
    Print(Quoted(name) + " is an inlet slot name\n");
  } else if (Ornavel::IsOutStreamScrollSlot(name.c_str())) {
    Print(Quoted(name) + " is an outlet slot name\n");
  } else {
    Print(Quoted(name) + " is neither an inlet nor an outlet slot name\n");
    return kNo;
  }
  return kDone;
}

int Check(const std::string& dir, const std::string* file) {
  const std::string path = file != nullptr ? *file : NodeFilePath(dir);
  std::string bytes;
  const bool found = ReadBytes(path, &bytes);
  if (file != nullptr && !found) throw Failure(kBadInput, "no file " + Quoted(*file));
  if (file == nullptr) NoteLeftovers(dir);
  const std::string shown = ControlsEscaped(path);
  if (!found) {
    Print(shown + ": no file; a host starts with an empty table\n");
    return kDone;
  }
  const CheckReport report = CheckNodeFile(std::move(bytes));
  for (const Finding& finding : report.findings) {
    Print(shown + ":" + std::to_string(finding.line) + ": " + finding.message + "\n");
  }
  const bool loses = report.Loses();
  Print(shown + ": " + Counted(report.entries, "entry", "entries") +
        (loses ? "; a host would lose data loading it\n" : "; loads without loss\n"));
  return loses ? kNo : kDone;
}

int Export(const std::string& dir, const std::string& target) {
  const NodeTable table = Loaded(dir);
  if (target != kStandardStream) {
    if (IsStream(target)) {
      StreamTable(target, table);
    } else {
      SaveTable(target, table);
    }
    return kDone;
  }
  // The bytes that Store writes, CR LF and all.
  SetBinary(stdout);
  FormatNodeText(table, true, [](std::string_view text) { Print(text); });
  return kDone;
}

int Import(const std::string& dir, const std::string& source, const ChangeOptions& options) {
  // Read whole before the lock is taken: a pipe may be slow to deliver.
  std::string bytes;
  std::string name = source;
  if (source == kStandardStream) {
    name = "standard input";
    SetBinary(stdin);
    bytes = ReadStream(stdin, name);
  } else if (!ReadBytes(source, &bytes)) {
    throw Failure(kBadInput, "no file " + Quoted(source));
  }
  if (!options.force) {
    const std::string check =
        source == kStandardStream ? "ornavel check FILE" : "ornavel check " + source;
    RequireLossless(bytes, name, check, "imports it");
  }
  return ChangeTable(dir, options, [&bytes](NodeTable& table) {
    MergeNodeText(DiskToText(std::move(bytes)), table);
  });
}

int Demo(const std::string* dir, const ChangeOptions& options) {
  const std::string directory = dir != nullptr ? *dir : MakeTempDirectory();
  const DirectoryLock lock(directory, options.wait);
  if (dir == nullptr) {
    Print("working in the new directory " + directory + "\n\n");
  } else if (!options.force &&
             !platform::IsAbsent(platform::Look(NodeFilePath(directory)))) {
    throw Failure(kFileError, NodeFilePath(directory) +
                                  " exists, and the demo would change it; --force runs it "
                                  "there anyway");
  }
  std::ostringstream out;
  RunDemo(directory, out);
  if (dir == nullptr) {
    out << "\n" << directory << " is kept, so that its dispid.dat can be looked at; "
        << "remove it when done.\n";
  }
  Print(out.str());
  return kDone;
}

}  // namespace ornavel::tool

#include "commands.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "demo.h"
#include "diff_format.h"
#include "file/new_file_name.h"
#include "file/node_file.h"
#include "node_check.h"
#include "node_io.h"
#include "one_pass.h"
#include "ornavel.h"
#include "output.h"
#include "progress.h"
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

// Refuses a file (of name) that a host would lose data loading, or that
// may have been cut short, naming the first such line and, last, the
// command that shows every one, as it can be pasted.
void RequireLossless(const CheckReport& report, const std::string& name, const std::string& check,
                     const char* forced) {
  if (!report.Fails()) return;
  const Finding& first = report.FirstFailure();
  const char* what = first.kind == Finding::Kind::kCut ? " may have been cut short (line "
                                                        : " would lose data when loaded (line ";
  throw Failure(kFileError, name + what + std::to_string(first.line) + ": " + first.message +
                                "); --force " + forced + " anyway; to see every such line: " +
                                check);
}

// "NAME:LINE: what was found", as check reports a finding.
std::string FindingLine(const std::string& name, const Finding& finding) {
  return name + ":" + std::to_string(finding.line) + ": " + finding.message;
}

bool ShowsProgress(const Options& options) { return !options.quiet && IsTerminal(stderr); }

// How a file is named in messages: "-" is standard input.
std::string NameOf(const std::string& path) {
  return path == kStandardStream ? "standard input" : path;
}

// Loads the node file at path (standard input for "-") into table under a
// reader's lock, with a progress line that says it is doing so. Input typed
// at a terminal is waited for, and a line says so.
Loaded LoadToRead(const Options& options, const std::string& path, NodeTable& table, bool check,
                  const char* doing) {
  std::optional<FileLock> lock;
  if (path != kStandardStream) {
    lock.emplace(path, FileLock::Mode::kRead, options.wait);
  } else if (IsTerminal(stdin)) {
    Say(std::string("reading a node file from the terminal; ") + EndOfInputKeys() + " ends it");
  }
  Progress progress(doing + (" " + NameOf(path)), ShowsProgress(options));
  return LoadTable(path, table, check, &progress);
}

// The node file of the directory.
std::string DefaultPath(const Options& options) {
  return PathInDirectory(options.dir, kNodeFileName);
}

// The check command that shows every finding of the directory's file, as
// it can be pasted into a shell.
std::string DirectoryCheck(const Options& options) {
  return "ornavel -C " + ShellWord(options.dir) + " check";
}

// The check command that shows every finding of the file at path, as it
// can be pasted into a shell: "-" names standard input, and a name that
// begins with "-" comes after "--".
std::string CheckCommandFor(const std::string& path) {
  if (path == kStandardStream) return "ornavel check -";
  return std::string("ornavel check ") + (path[0] == '-' ? "-- " : "") + ShellWord(path);
}

// The table of the node file at path. Where required, there must be a file.
NodeTable TableOf(const Options& options, const std::string& path, bool required) {
  NodeTable table;
  if (!LoadToRead(options, path, table, /*check=*/false, "reading").found && required) {
    throw Failure(kBadInput, "no file " + QuotedPath(path));
  }
  return table;
}

NodeTable TableOfDirectory(const Options& options) {
  return TableOf(options, DefaultPath(options), /*required=*/false);
}

bool IsRegularFile(const std::string& path) {
  std::error_code error;
  return path != kStandardStream && fs::is_regular_file(path, error);
}

// Keeps table until the process ends, which lets its memory go at once:
// freeing a large table entry by entry would take a fifth of loading it.
void LetGoWithTheProcess(NodeTable&& table) {
  static NodeTable* const kept = new NodeTable;
  kept->swap(table);
}

// Changes the node file of the directory under its lock, so that runs of
// the tool take turns: loads it once (refusing one that cannot be read, or
// that would lose data unless forced), lets change edit the table, then
// stores it, unless the file was changed meanwhile.
// Changes the node file of the directory under its lock, so that runs of
// the tool take turns: loads it once (refusing one that cannot be read, or
// that would lose data unless forced), lets change edit the table, then
// stores it, unless the file was changed meanwhile. With one_pass, a file
// in the save's form is changed as that source reads it, with no table.
template <typename Change>
int ChangeTable(const Options& options, Change&& change, const ByteSource* one_pass = nullptr) {
  const std::string path = DefaultPath(options);
  const FileLock lock(path, FileLock::Mode::kChange, options.wait);
  if (one_pass != nullptr && IsRegularFile(path)) {
    // A file in the form loses nothing on loading: there is nothing to
    // refuse, with --force or without.
    const platform::FileIdentity read = platform::Identify(path);
    bool started = false;  // the source read the file
    try {
      SaveStream(
          path,
          [&](const ByteSink& sink) {
            started = true;
            (*one_pass)(sink);
          },
          &read);
      return kDone;
    } catch (const NotInForm&) {
    } catch (const Failure&) {
      // Where the save failed before it read the file, the full load says
      // what a change says of it, reading it first.
      if (started) throw;
    }
  }
  NodeTable table;
  Loaded loaded;
  {
    Progress progress("reading " + path, ShowsProgress(options));
    loaded = LoadTable(path, table, /*check=*/!options.force, &progress);
  }
  if (!options.force) RequireLossless(loaded.report, path, DirectoryCheck(options), "changes it");
  change(table);
  SaveTable(path, table, &loaded.identity);
  LetGoWithTheProcess(std::move(table));
  return kDone;
}

// Runs pass on the node file at path, a regular file (else no pass is
// made), under a reader's lock, with a progress line that says it is doing
// so.
Pass PassOver(const Options& options, const std::string& path, const char* doing,
              const std::function<Pass(Progress*)>& pass) {
  if (!IsRegularFile(path)) return Pass{};
  const FileLock lock(path, FileLock::Mode::kRead, options.wait);
  Progress progress(doing + (" " + path), ShowsProgress(options));
  return pass(&progress);
}

// Saves target as a copy of source, a regular file in the save's form, as
// it is read, under target's lock; false where source is no such file, or
// changed while it was read (target may then hold the copy). The source is
// read without its own lock: two copies between two files at once would
// each wait for the other. Replacing, target must still be the file it was
// when its lock was taken, as a change's is.
bool CopiedInForm(const Options& options, const std::string& source, const std::string& target,
                  bool replacing) {
  if (!IsRegularFile(source)) return false;
  const platform::FileIdentity before = platform::Identify(source);
  try {
    const FileLock lock(target, FileLock::Mode::kChange, options.wait);
    const platform::FileIdentity replaced = platform::Identify(target);
    Progress progress("reading " + source, ShowsProgress(options));
    SaveStream(target, CopyInOnePass(source, &progress), replacing ? &replaced : nullptr);
  } catch (const NotInForm&) {
    return false;
  }
  return platform::SameContent(before, platform::Identify(source));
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

// How young a new file beside the node file may be a save still at work.
constexpr std::chrono::minutes kSaveInProgress(5);

// Notes the new files that a Store which did not finish left beside the
// node file at path, and beside the file it leads to where it is a link.
// Hosts take no lock: a young one may be a save that is writing it now, or
// another program's save that a change's exchange set aside a moment ago.
void NoteLeftovers(const std::string& path) {
  std::error_code error;
  // Each directory once, with the names whose new files it may hold.
  std::vector<std::pair<fs::path, std::vector<std::string>>> beside;
  const auto add = [&](const fs::path& file) {
    const fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    for (auto& [known, names] : beside) {
      if (fs::equivalent(known, dir, error)) {
        names.push_back(file.filename().string());
        return;
      }
    }
    beside.push_back({dir, {file.filename().string()}});
  };
  add(path);
  if (fs::is_symlink(fs::symlink_status(path, error))) {
    const fs::path target = fs::canonical(path, error);
    if (!error) add(target);
  }
  for (const auto& [dir, names] : beside) {
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, error)) {
      const std::string candidate = entry.path().filename().string();
      if (std::none_of(names.begin(), names.end(), [&](const std::string& name) {
            return IsNewFileName(candidate, name);
          })) {
        continue;
      }
      std::error_code unread;
      const fs::file_time_type written = entry.last_write_time(unread);
      if (unread) {
        // Gone meanwhile, or a link that leads nowhere: no age to go by.
        if (!fs::exists(entry.symlink_status(unread))) continue;
        Print(PathInDirectory(dir.string(), candidate) +
              ": note: its age cannot be read, so it may be a save still being written; leave "
              "it\n");
        continue;
      }
      const auto age = std::chrono::duration_cast<std::chrono::seconds>(
          fs::file_time_type::clock::now() - written);
      const char* what = age < kSaveInProgress
                             ? " old, perhaps a save still being written, or another "
                               "program's save that a change set aside a moment ago; leave it"
                             : " old, left by a save that did not finish; it can be removed";
      Print(PathInDirectory(dir.string(), candidate) + ": note: " + Age(age) + what + "\n");
    }
  }
}

}  // namespace

int List(const Options& options, const std::string* file, ListStyle style) {
  const std::string input = file != nullptr ? *file : DefaultPath(options);
  if (PassOver(options, input, "reading", [&](Progress* progress) {
        return ListInOnePass(input, style, IsTerminal(stdout), progress);
      }).in_form) {
    return kDone;
  }
  const NodeTable table = TableOf(options, input, /*required=*/input != DefaultPath(options));
  PrintList(table, style, IsTerminal(stdout));
  return kDone;
}

int Get(const Options& options, const std::string& id) {
  const std::string path = DefaultPath(options);
  Pass pass = PassOver(options, path, "reading",
                       [&](Progress* progress) { return GetInOnePass(path, id, progress); });
  if (!pass.in_form) {
    const NodeTable table = TableOfDirectory(options);
    if (const auto it = table.find(id); it != table.end()) pass.found = it->second;
  }
  if (!pass.found) throw Failure(kNo, "no entry " + Quoted(id));
  Print(IsTerminal(stdout) ? Escaped(*pass.found) : *pass.found);
  Print("\n");
  return kDone;
}

int Find(const Options& options, const std::string& data) {
  const std::string path = DefaultPath(options);
  Pass pass = PassOver(options, path, "reading",
                       [&](Progress* progress) { return FindInOnePass(path, data, progress); });
  if (!pass.in_form) {
    for (const auto& [id, held] : TableOfDirectory(options)) {
      if (held != data) continue;
      pass.found = id;
      break;
    }
  }
  if (!pass.found) throw Failure(kNo, "no entry holds " + Quoted(data));
  Print(IsTerminal(stdout) ? Escaped(*pass.found) : *pass.found);
  Print("\n");
  return kDone;
}

int Set(const Options& options, const std::string& id, const std::string& data) {
  RequireCarried(id, "the identifier", true);
  RequireCarried(data, "the data", false);
  std::vector<std::string> absent;
  Progress progress("reading " + DefaultPath(options), ShowsProgress(options));
  const ByteSource one_pass =
      ChangeInOnePass(DefaultPath(options), {{id, data}}, &absent, &progress);
  return ChangeTable(options, [&](NodeTable& table) { table[id] = data; }, &one_pass);
}

int Remove(const Options& options, const std::vector<std::string>& ids) {
  Changes changes;
  for (const std::string& id : ids) changes.emplace(id, std::nullopt);
  std::vector<std::string> absent;
  Progress progress("reading " + DefaultPath(options), ShowsProgress(options));
  const ByteSource one_pass = ChangeInOnePass(DefaultPath(options), changes, &absent, &progress);
  int status = kDone;
  try {
    status = ChangeTable(
        options,
        [&](NodeTable& table) {
          absent.clear();
          for (const auto& change : changes) {
            if (table.erase(change.first) == 0) absent.push_back(change.first);
          }
          if (absent.size() == changes.size()) throw NoEntry();
        },
        &one_pass);
  } catch (const NoEntry&) {
  }
  // As rm does: each that is not there is named, and the rest are removed.
  for (const std::string& id : absent) Say("no entry " + Quoted(id));
  return absent.empty() ? status : kNo;
}

int New(const Options& options, const std::string* parts, const std::string& data) {
  // As CreateStreamGuid does: a GUID identifier when a part is empty.
  const bool composed = parts != nullptr && !parts[0].empty() && !parts[1].empty();
  RequireCarried(data, "the data", false);
  if (composed) RequireCarried(parts[0] + "-" + parts[1], "the identifier", true);
  std::string id;
  ChangeTable(options, [&](NodeTable& table) {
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

int Check(const Options& options, const std::string* file) {
  const std::string path = file != nullptr ? *file : DefaultPath(options);
  const bool own = file == nullptr;  // the directory's file
  const std::string shown = ControlsEscaped(NameOf(path));
  Loaded loaded;
  if (PassOver(options, path, "checking", [&](Progress* progress) {
        return CheckInOnePass(path, &loaded.report, progress);
      }).in_form) {
    loaded.found = true;
  } else {
    NodeTable table;
    loaded = LoadToRead(options, path, table, /*check=*/true, "checking");
  }
  if (!own && !loaded.found) throw Failure(kBadInput, "no file " + QuotedPath(path));
  if (own) NoteLeftovers(path);
  if (!loaded.found) {
    Print(shown + ": no file; a host starts with an empty table\n");
    return kDone;
  }
  if (loaded.report.bytes == 0) {
    Print(shown + ": empty: a host loads it as an empty table\n");
    return kDone;
  }
  const CheckReport& report = loaded.report;
  for (const Finding& finding : report.findings) {
    Print(FindingLine(shown, finding) + "\n");
  }
  const char* verdict = report.Loses()   ? "; a host would lose data loading it\n"
                        : report.Fails() ? "; it may have been cut short\n"
                                         : "; loads without loss\n";
  Print(shown + ": " + Counted(report.entries, "entry", "entries") + verdict);
  return report.Fails() ? kNo : kDone;
}

namespace {

// Whether the files at a and b hold the same bytes.
bool SameBytes(const std::string& a, const std::string& b) {
  std::ifstream in[2] = {std::ifstream(a, std::ios::binary), std::ifstream(b, std::ios::binary)};
  for (int i = 0; i < 2; ++i) {
    if (!in[i]) throw Failure(kFileError, "cannot read " + (i == 0 ? a : b) + " again");
  }
  constexpr std::size_t kBlock = 1 << 16;
  std::string blocks[2] = {std::string(kBlock, '\0'), std::string(kBlock, '\0')};
  for (;;) {
    std::streamsize got[2];
    for (int i = 0; i < 2; ++i) {
      in[i].read(blocks[i].data(), kBlock);
      got[i] = in[i].gcount();
      if (in[i].bad()) throw Failure(kFileError, "cannot read " + (i == 0 ? a : b) + " again");
    }
    if (got[0] != got[1] || blocks[0].compare(0, got[0], blocks[1], 0, got[1]) != 0) return false;
    if (got[0] < static_cast<std::streamsize>(kBlock)) return true;
  }
}

}  // namespace

int Diff(const Options& options, const std::vector<std::string>& files, DiffStyle style,
         bool bytes) {
  // With one FILE, the directory's file is the left one, and may be absent:
  // a host then starts with an empty table.
  const bool own = files.size() == 1;
  const std::string left = own ? DefaultPath(options) : files.front();
  const std::string& right = files.back();
  if (left == kStandardStream && right == kStandardStream) {
    throw Failure(kBadInput, "standard input can be read once: one FILE may be \"-\" (see "
                             "ornavel diff --help)");
  }
  if (bytes && (left == kStandardStream || right == kStandardStream)) {
    throw Failure(kBadInput, "--bytes compares files, and standard input is read once");
  }
  DiffPrinter printer(style, IsTerminal(stdout));
  bool merged = false;
  if (IsRegularFile(left) && IsRegularFile(right)) {
    const FileLock left_lock(left, FileLock::Mode::kRead, options.wait);
    const FileLock right_lock(right, FileLock::Mode::kRead, options.wait);
    merged = DiffInOnePass(left, right, printer).in_form;
  }
  if (!merged) {
    const NodeTable left_table = TableOf(options, left, /*required=*/!own);
    const NodeTable right_table = TableOf(options, right, /*required=*/true);
    DiffTables(left_table, right_table, printer);
  }
  const std::size_t differ = printer.Finish();
  const bool other_bytes = differ == 0 && bytes && IsRegularFile(left) && IsRegularFile(right) &&
                           !SameBytes(left, right);
  const std::string names =
      ControlsEscaped(NameOf(left)) + " and " + ControlsEscaped(NameOf(right));
  if (differ == 0 && !other_bytes) return kDone;
  if (style == DiffStyle::kBrief) {
    Print(names + " differ\n");
  } else if (other_bytes && style == DiffStyle::kLines) {
    Print(names + " hold the same table in other bytes\n");
  }
  return kNo;
}

int Export(const Options& options, const std::string& target) {
  const std::string path = DefaultPath(options);
  if (target == kStandardStream) {
    if (PassOver(options, path, "reading",
                 [&](Progress* progress) { return ExportInOnePass(path, progress); })
            .in_form) {
      return kDone;
    }
  } else if (!IsStream(target) && CopiedInForm(options, path, target, /*replacing=*/false)) {
    // A file that changed while it was read is exported again, from a load.
    return kDone;
  }
  const NodeTable table = TableOfDirectory(options);
  if (target == kStandardStream) {
    // The bytes that Store writes, CR LF and all.
    SetBinary(stdout);
    FormatNodeText(table, true, [](std::string_view text) { Print(text); });
  } else if (IsStream(target)) {
    StreamTable(target, table);
  } else {
    // Not while the source is locked: two exports between two files at once
    // would each wait for the other.
    const FileLock lock(target, FileLock::Mode::kChange, options.wait);
    SaveTable(target, table);
  }
  return kDone;
}

int Import(const Options& options, const std::string& source, bool replace) {
  const std::string path = DefaultPath(options);
  // A file in the form loses nothing on loading, and becomes the table as
  // it is read.
  if (replace && CopiedInForm(options, source, path, /*replacing=*/true)) return kDone;
  // Read whole before the directory's lock is taken: a pipe may be slow to
  // deliver. Into a table of its own, so that the check sees its own lines.
  NodeTable incoming;
  const Loaded loaded = LoadToRead(options, source, incoming, !options.force, "reading");
  if (!loaded.found) throw Failure(kBadInput, "no file " + QuotedPath(source));
  if (!options.force) {
    // The same input again, for standard input.
    RequireLossless(loaded.report, NameOf(source), CheckCommandFor(source), "imports it");
  }
  if (replace) {
    // What the directory's file held is not read: it is replaced whole, if
    // it is still the file it was when the lock was taken.
    const FileLock lock(path, FileLock::Mode::kChange, options.wait);
    const platform::FileIdentity replaced = platform::Identify(path);
    SaveTable(path, incoming, &replaced);
    return kDone;
  }
  return ChangeTable(options, [&incoming](NodeTable& table) {
    if (table.empty()) {
      table.swap(incoming);
      return;
    }
    // Both in key order: each entry goes where the one before went.
    auto hint = table.begin();
    for (auto& [id, data] : incoming) {
      hint = std::next(table.insert_or_assign(hint, id, std::move(data)));
    }
  });
}

namespace {

// The editor that the user named: VISUAL, else EDITOR, else the system's.
std::string Editor() {
  for (const char* name : {"VISUAL", "EDITOR"}) {
    const char* editor = std::getenv(name);
    if (editor != nullptr && *editor != '\0') return editor;
  }
  return DefaultEditor();
}

// A folder of the user's alone, removed with what it holds at the end
// unless kept: then it is named, so that no one's work is lost.
class EditFolder {
 public:
  EditFolder() : path_(MakeTempDirectory("edit")) {}
  EditFolder(const EditFolder&) = delete;
  EditFolder& operator=(const EditFolder&) = delete;
  ~EditFolder() {
    if (kept_) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

  std::string File() const { return PathInDirectory(path_, kNodeFileName); }
  // "; the edited copy is kept: FILE", for a message.
  std::string Keep() {
    kept_ = true;
    return "; the edited copy is kept: " + File();
  }

 private:
  std::string path_;
  bool kept_ = false;
};

// The table as Store writes it, into a new file of path that only its
// owner may read or write.
void WriteCopy(const std::string& path, const NodeTable& table) {
  std::ofstream out(path, std::ios::binary);
  fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
  FormatNodeText(table, /*crlf=*/true, [&out](std::string_view text) {
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  });
  out.close();
  if (!out) throw Failure(kFileError, "cannot write the copy to edit, " + path);
}

enum class Choice { kEditAgain, kSave, kQuit };

// What the user at the terminal wants done with text that has findings.
Choice Ask() {
  for (;;) {
    Say("what now? (e)dit again, (s)ave anyway, (q)uit without saving: ");
    std::string answer;
    if (!std::getline(std::cin, answer)) return Choice::kQuit;
    if (answer == "e") return Choice::kEditAgain;
    if (answer == "s") return Choice::kSave;
    if (answer == "q") return Choice::kQuit;
  }
}

}  // namespace

int Edit(const Options& options) {
  const std::string path = DefaultPath(options);
  NodeTable table;
  const Loaded loaded = LoadToRead(options, path, table, /*check=*/!options.force, "reading");
  if (!options.force) RequireLossless(loaded.report, path, DirectoryCheck(options), "edits it");
  // The lock is not held while the editor runs: the save at the end is
  // made only where the file is still the one read.
  EditFolder folder;
  const std::string copy = folder.File();
  WriteCopy(copy, table);
  NodeTable edited;
  for (;;) {
    const int status = RunEditor(Editor(), copy);
    if (status != 0) {
      throw Failure(kFileError, "the editor ended with status " + std::to_string(status) +
                                    "; nothing was saved" + folder.Keep());
    }
    edited.clear();
    const Loaded read = LoadTable(copy, edited, /*check=*/true, nullptr);
    if (!read.found) {
      throw Failure(kFileError, "the edited copy " + copy + " is gone; nothing was saved");
    }
    if (edited == table) {
      Say("no change; " + path + " is as it was");
      return kDone;
    }
    if (options.force || !read.report.Fails()) break;
    for (const Finding& finding : read.report.findings) {
      if (finding.kind != Finding::Kind::kNote) {
        Say(FindingLine(copy, finding));
      }
    }
    if (!IsTerminal(stdin) || !IsTerminal(stderr)) {
      throw Failure(kBadInput, "the edited text would lose data when loaded, or may have been "
                               "cut short; nothing was saved" + folder.Keep());
    }
    const Choice choice = Ask();
    if (choice == Choice::kSave) break;
    if (choice == Choice::kQuit) throw Failure(kBadInput, "nothing was saved");
  }
  try {
    const FileLock lock(path, FileLock::Mode::kChange, options.wait);
    // Where there was no file, the lock's own empty one may stand there now.
    const platform::FileIdentity read = lock.made() ? platform::Identify(path) : loaded.identity;
    SaveTable(path, edited, &read);
  } catch (const Failure& failure) {
    throw Failure(failure.status(), failure.what() + folder.Keep());
  }
  return kDone;
}

int Demo(const Options& options) {
  const std::string directory = options.dir_given ? options.dir : MakeTempDirectory("demo");
  const std::string path = PathInDirectory(directory, kNodeFileName);
  if (!options.dir_given) {
    Print("working in the new directory " + directory + "\n\n");
  } else if (!options.force && !platform::IsAbsent(platform::Look(path))) {
    throw Failure(kFileError, path + " exists, and the demo would change it; --force runs it "
                                     "there anyway");
  }
  std::ostringstream out;
  {
    const FileLock lock(path, FileLock::Mode::kChange, options.wait);
    RunDemo(directory, out);
  }
  if (!options.dir_given) {
    out << "\n" << directory << " is kept, so that its dispid.dat can be looked at; "
        << "remove it when done.\n";
  }
  Print(out.str());
  return kDone;
}

}  // namespace ornavel::tool

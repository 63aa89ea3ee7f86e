// ornavel: looks into, checks and mends the node file of one directory.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "main.h"
#include "node_io.h"
#include "output.h"
#include "shown_text.h"
#include "suggestion.h"
#include "system.h"

namespace tool = ornavel::tool;

namespace {

using tool::Failure;
using tool::kBadInput;
using tool::Quoted;
using tool::QuotedPath;

// The options that go with a command, before its name or after it: which a
// command takes.
enum Takes : unsigned {
  kDirectory = 1 << 0,  // -C DIR
  kForce = 1 << 1,      // --force
  kNoWait = 1 << 2,     // --no-wait
  kQuiet = 1 << 3,      // --quiet
  // The masks are sums of bits: kReads is 1 + 4 + 8 = 13, and kChanges adds 2 to make 15.
  // RequireTaken compares them with the bits that were given.
  kReads = kDirectory | kNoWait | kQuiet,
  kChanges = kReads | kForce,
};

// The common options given, and what they say.
struct Common {
  tool::Options options;
  // Takes bits of the options seen. It is what finds a repeated option, and it lets RequireTaken
  // judge the options once the command is known, which the values in options alone could not do.
  unsigned given = 0;
};

// Takes the common options out of args (args[0] is the program), wherever
// they stand before "--": -C DIR (or -CDIR), --force, --no-wait, --quiet
// (or -q). Every command takes them; each changes only what a command's
// help says.
Common TakeCommonOptions(std::vector<std::string>* args) {
  Common common;
  std::vector<std::string> rest;
  std::size_t i = 0;
  for (; i < args->size() && (*args)[i] != "--"; ++i) {
    std::string& word = (*args)[i];
    // Each option once, as the help says.
    const auto take = [&common](Takes bit, const char* name) {
      if (common.given & bit) {
        throw Failure(kBadInput, std::string(name) + " is given twice (see ornavel --help)");
      }
      common.given |= bit;
    };
    if (word.rfind("-C", 0) == 0) {
      take(kDirectory, "-C");
      if (word == "-C" && i + 1 == args->size()) {
        throw Failure(kBadInput, "-C needs a directory: -C DIR (see ornavel --help)");
      }
      common.options.dir = word == "-C" ? (*args)[++i] : word.substr(2);
      common.options.dir_given = true;
    } else if (word == "--force") {
      take(kForce, "--force");
      common.options.force = true;
    } else if (word == "--no-wait") {
      take(kNoWait, "--no-wait");
      common.options.wait = false;
    } else if (word == "--quiet" || word == "-q") {
      take(kQuiet, "--quiet");
      common.options.quiet = true;
    } else {
      rest.push_back(std::move(word));
    }
  }
  rest.insert(rest.end(), std::make_move_iterator(args->begin() + static_cast<long>(i)),
              std::make_move_iterator(args->end()));
  *args = std::move(rest);
  return common;
}

// What the commands' arguments are parsed into.
struct Words {
  std::string id, data, name, file = tool::kStandardStream;
  std::vector<std::string> parts, ids, files;
  bool nul = false, json = false, replace = false, bytes = false;
};

// A command: its parser, the common options that mean something to it, how
// it runs, and what its arguments are, for a hint ("a file name").
struct Command {
  CLI::App* app = nullptr;
  unsigned takes = 0;
  std::function<int(const tool::Options&)> run;
  const char* arguments = "an identifier or data";
};

// Shows in app's help the common options that it takes, which are taken
// from the command line before it parses anything.
void DescribeCommonOptions(CLI::App* app, unsigned takes, const char* directory_default,
                           const char* forced,
                           const char* quiet = "No progress line on a terminal, however long "
                                               "it takes") {
  static std::string unused_text;
  static bool unused_flag;
  if (takes & kDirectory) {
    app->add_option("-C", unused_text,
                    std::string("The directory of dispid.dat (default: ") + directory_default + ")")
        ->type_name("DIR");
  }
  if (takes & kForce) app->add_flag("--force", unused_flag, forced);
  if (takes & kNoWait) {
    app->add_flag("--no-wait", unused_flag,
                  "Fail at once (exit 3) where another run is using the file");
  }
  if (takes & kQuiet) {
    app->add_flag("-q,--quiet", unused_flag, quiet);
  }
}

constexpr const char* kChangeForced = "Change a file even if loading it loses data";

// --- One small parser per command ---

Command ListCommand(CLI::App& app, Words& words) {
  CLI::App* list = app.add_subcommand(
      "list", "Every entry in key order, one id=data a line (escaped on a terminal)");
  list->add_flag("-z,--null", words.nul, "End each entry with NUL instead of LF");
  list->add_flag("--json", words.json,
                 "One JSON object; a backslash doubled, a byte of no UTF-8 as \\xHH")
      ->excludes("--null");
  CLI::Option* file =
      list->add_option("FILE", words.file,
                       "A node file anywhere, or - for standard input (default: DIR/dispid.dat)");
  return {list, kReads,
          [&words, file](const tool::Options& options) {
            const tool::ListStyle style = words.json  ? tool::ListStyle::kJson
                                          : words.nul ? tool::ListStyle::kNulEnded
                                                      : tool::ListStyle::kLines;
            return tool::List(options, file->count() > 0 ? &words.file : nullptr, style);
          },
          "a file name"};
}

Command GetCommand(CLI::App& app, Words& words) {
  CLI::App* get = app.add_subcommand("get", "The whole data of an identifier (exit 1 if none)");
  get->add_option("ID", words.id, "The identifier")->required();
  return {get, kReads, [&words](const tool::Options& o) { return tool::Get(o, words.id); }};
}

Command FindCommand(CLI::App& app, Words& words) {
  CLI::App* find = app.add_subcommand(
      "find", "The first identifier in key order holding exactly DATA (exit 1 if none)");
  find->add_option("DATA", words.data, "The data")->required();
  return {find, kReads, [&words](const tool::Options& o) { return tool::Find(o, words.data); }};
}

Command SetCommand(CLI::App& app, Words& words) {
  CLI::App* set = app.add_subcommand("set", "Enters or replaces an entry and stores the file");
  set->add_option("ID", words.id, "The identifier")->required();
  set->add_option("DATA", words.data, "The data")->required();
  // kChanges is what admits --force here; the commands that only read are given kReads and refuse
  // it.
  return {set, kChanges,
          [&words](const tool::Options& o) { return tool::Set(o, words.id, words.data); }};
}

Command RemoveCommand(CLI::App& app, Words& words) {
  CLI::App* remove = app.add_subcommand(
      "remove", "Removes entries and stores the file once (exit 1 if one has none)");
  remove->add_option("ID", words.ids, "The identifiers")->required();
  return {remove, kChanges,
          [&words](const tool::Options& o) { return tool::Remove(o, words.ids); }};
}

Command NewCommand(CLI::App& app, Words& words) {
  CLI::App* make = app.add_subcommand(
      "new", "Makes a GUID identifier (or FIRST-SECOND) for DATA, stores, prints it");
  // Takes exactly two words and no more, so that DATA is not swallowed: "new --parts A B text"
  // gives parts {A, B} and data "text".
  make->add_option("--parts", words.parts, "Compose the identifier FIRST-SECOND instead")
      ->expected(2)
      ->allow_extra_args(false)
      ->option_text("FIRST SECOND");
  make->add_option("DATA", words.data, "The data")->required();
  // parts holds either nothing or two strings, so the pointer is either nullptr or the first of
  // two adjacent ones. New gets no length, so expected(2) above is what guarantees the second.
  return {make, kChanges, [&words](const tool::Options& o) {
            return tool::New(o, words.parts.empty() ? nullptr : words.parts.data(), words.data);
          }};
}

Command SlotCommand(CLI::App& app, Words& words) {
  CLI::App* slot = app.add_subcommand(
      "slot", "Whether NAME is an inlet or an outlet slot name (exit 1 if neither)");
  slot->add_option("NAME", words.name, "The slot name")->required();
  return {slot, 0, [&words](const tool::Options&) { return tool::Slot(words.name); },
          "a slot name"};
}

Command CheckCommand(CLI::App& app, Words& words) {
  CLI::App* check = app.add_subcommand(
      "check", "Reports what a host would lose or misread loading the file (exit 1 if any)");
  CLI::Option* file =
      check->add_option("FILE", words.file,
                        "A node file anywhere, or - for standard input (default: DIR/dispid.dat)");
  return {check, kReads,
          [&words, file](const tool::Options& o) {
            return tool::Check(o, file->count() > 0 ? &words.file : nullptr);
          },
          "a file name"};
}

Command DiffCommand(CLI::App& app, Words& words) {
  CLI::App* diff = app.add_subcommand(
      "diff", "The entries that differ between the directory's table (or FILE1's) and "
              "FILE2's, as a host loads each (exit 1 if any)");
  diff->add_option("FILE", words.files,
                   "FILE2, or FILE1 FILE2 (default FILE1: DIR/dispid.dat); - for standard input")
      ->required();
  diff->add_flag("--json", words.json,
                 "A JSON array of {\"id\", \"-\", \"+\"}, escaped as list --json escapes");
  diff->add_flag("--bytes", words.bytes,
                 "Compare the bytes too: the same table in other bytes differs");
  return {diff, kReads,
          [&words](const tool::Options& o) {
            const tool::DiffStyle style = o.quiet      ? tool::DiffStyle::kBrief
                                          : words.json ? tool::DiffStyle::kJson
                                                       : tool::DiffStyle::kLines;
            if (words.files.size() > 2) {
              throw Failure(kBadInput, "diff takes FILE2, or FILE1 and FILE2 (see ornavel diff "
                                       "--help)");
            }
            return tool::Diff(o, words.files, style, words.bytes);
          },
          "a file name"};
}

Command ExportCommand(CLI::App& app, Words& words) {
  CLI::App* exporter = app.add_subcommand(
      "export", "Writes the table to FILE (default: standard output) as Store writes it");
  exporter->add_option("FILE", words.file, "The file, or - for standard output");
  return {exporter, kReads, [&words](const tool::Options& o) { return tool::Export(o, words.file); },
          "a file name"};
}

Command ImportCommand(CLI::App& app, Words& words) {
  CLI::App* importer = app.add_subcommand(
      "import", "Merges a node file FILE (default: standard input) and stores the file");
  importer->add_option("FILE", words.file, "The file, or - for standard input");
  importer->add_flag("--replace", words.replace,
                     "Make the table FILE's: entries that FILE lacks are removed");
  return {importer, kChanges,
          [&words](const tool::Options& o) { return tool::Import(o, words.file, words.replace); },
          "a file name"};
}

Command EditCommand(CLI::App& app, Words&) {
  CLI::App* edit = app.add_subcommand(
      "edit", "The table in $VISUAL or $EDITOR, stored in one save where it changed");
  return {edit, kChanges, [](const tool::Options& o) { return tool::Edit(o); }, nullptr};
}

Command DemoCommand(CLI::App& app, Words&) {
  CLI::App* demo = app.add_subcommand(
      "demo", "A host's typical run, each call with its result (default: in a new directory)");
  return {demo, kChanges, [](const tool::Options& o) { return tool::Demo(o); }, nullptr};
}

// The help text of each command's common options.
void DescribeCommands(const std::vector<Command>& commands) {
  for (const Command& command : commands) {
    const std::string name = command.app->get_name();
    const char* forced = name == "new"      ? "Change a file even if loading it loses data, or "
                                              "replace an existing entry's data"
                         : name == "import" ? "Import even if loading either file loses data"
                         : name == "edit"   ? "Edit a file even if loading it loses data, and "
                                              "save edited text with findings unasked"
                         : name == "demo"   ? "Run in a directory that holds a node file, "
                                              "changing it"
                                            : kChangeForced;
    if (name == "diff") {
      DescribeCommonOptions(command.app, command.takes, "the current one", forced,
                            "Print only whether they differ, and no progress line");
      continue;
    }
    DescribeCommonOptions(command.app, command.takes,
                          name == "demo" ? "a new directory" : "the current one", forced);
  }
}

// A lone "-" is no option, since it stands for a standard stream as FILE. "--" does count as one,
// so callers test for it first.
bool IsOption(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

// That word names no command, and which it may have meant to.
Failure UnknownCommand(const std::vector<Command>& commands, const std::string& word) {
  std::vector<std::string> names = {"help"};
  for (const Command& command : commands) names.push_back(command.app->get_name());
  const std::string meant = tool::Suggestion(word, names);
  return Failure(kBadInput, "unknown command " + Quoted(word) +
                                (meant.empty() ? "" : "; did you mean " + meant + "?") +
                                " (see ornavel --help)");
}

// "help" and "help COMMAND" are the help of the tool and of COMMAND: args
// become what asks for it ("--help", "COMMAND --help").
void AnswerHelpCommand(const std::vector<Command>& commands, std::vector<std::string>* args) {
  std::size_t at = 1;
  while (at < args->size() && IsOption((*args)[at])) ++at;
  if (at == args->size() || (*args)[at] != "help") return;
  std::vector<std::string> asked = {(*args)[0]};
  if (at + 1 < args->size() && (*args)[at + 1] != "--") {
    const std::string& name = (*args)[at + 1];
    if (std::none_of(commands.begin(), commands.end(),
                     [&name](const Command& command) { return command.app->get_name() == name; })) {
      throw UnknownCommand(commands, name);
    }
    if (at + 2 < args->size()) {
      throw Failure(kBadInput, "help takes one COMMAND at most (see ornavel --help)");
    }
    asked.push_back(name);
  } else if (at + 1 < args->size()) {
    throw Failure(kBadInput, "help takes one COMMAND at most (see ornavel --help)");
  }
  asked.push_back("--help");
  *args = std::move(asked);
}

// The command that args name, or nullptr if none. Says what is wrong where
// CLI11's own words would mislead: a word before the command that is no
// command or no option of the tool's, "--" before the command.
const Command* FindCommand(const std::vector<Command>& commands,
                           const std::vector<std::string>& args) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (word == "--") {
      throw Failure(kBadInput, "the command comes before \"--\" (see ornavel --help)");
    }
    if (IsOption(word)) {
      if (word == "-h" || word == "--help" || word == "--version") continue;
      throw Failure(kBadInput, "unknown option " + Quoted(word) + " (see ornavel --help)");
    }
    for (const Command& command : commands) {
      if (command.app->get_name() == word) return &command;
    }
    throw UnknownCommand(commands, word);
  }
  return nullptr;
}

// The first word after the command, before any "--", that looks like an
// option the command does not have, or "".
std::string UnknownOptionOf(const CLI::App& command, const std::vector<std::string>& args) {
  bool after = false;
  for (const std::string& word : args) {
    if (word == "--") return "";
    if (word == command.get_name()) after = true;
    // Called when parsing has already failed, so a word such as "-5" given as data is named here,
    // and the message advises "--". The lookup returns nullptr for an unknown name instead of
    // throwing.
    if (after && IsOption(word) && command.get_option_no_throw(word) == nullptr) return word;
  }
  return "";
}

// The first option of command given twice after it, before any "--" (-z
// and --null are one), or "".
std::string RepeatedOptionOf(const CLI::App& command, const std::vector<std::string>& args) {
  std::vector<const CLI::Option*> seen;
  bool after = false;
  for (const std::string& word : args) {
    if (word == "--") return "";
    if (word == command.get_name()) after = true;
    const CLI::Option* option = after && IsOption(word) ? command.get_option_no_throw(word) : nullptr;
    if (option == nullptr) continue;
    // Compares option objects, not spellings: "list -z --null" finds the same pointer twice and
    // returns "--null".
    if (std::find(seen.begin(), seen.end(), option) != seen.end()) return word;
    seen.push_back(option);
  }
  return "";
}

// What went wrong with the arguments of command, in the tool's words.
std::string UsageError(const Command& of, const CLI::ParseError& error,
                       const std::vector<std::string>& args) {
  const CLI::App& command = *of.app;
  const std::string help = " (see ornavel " + command.get_name() + " --help)";
  if (const std::string word = UnknownOptionOf(command, args); !word.empty()) {
    if (of.arguments == nullptr) return "unknown option " + Quoted(word) + help;
    return "unknown option " + Quoted(word) + "; \"--\" before " + of.arguments +
           " that begins with \"-\" takes it as it is" + help;
  }
  const std::string what = error.what();
  if (command.get_name() == "new" && what.rfind("--parts", 0) == 0) {
    return "--parts takes FIRST and SECOND, and DATA follows them" + help;
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    return command.get_name() + " was given more arguments than it takes" + help;
  }
  return what + help;
}

// dir without the separators it ends in, so that messages name
// DIR/dispid.dat; a root ("/", "C:\\") stays as it is.
std::string WithoutTrailingSeparators(std::string dir) {
  // "a/b//" becomes "a/b". The size test keeps "/" from becoming empty, and the colon test keeps
  // "C:\\" from becoming "C:", which on Windows means the current directory of that drive.
  while (dir.size() > 1 && tool::IsSeparator(dir.back()) && dir[dir.size() - 2] != ':') {
    dir.pop_back();
  }
  return dir;
}

// A directory that -C names must be one.
void RequireDirectory(const std::string& dir) {
  std::error_code error;
  // The overload with an error code does not throw, so the cases can be told apart below. It
  // follows symbolic links, so a link to a directory is accepted.
  const std::filesystem::file_status status = std::filesystem::status(dir, error);
  if (std::filesystem::is_directory(status)) return;
  if (std::filesystem::exists(status)) {
    throw Failure(kBadInput, QuotedPath(dir) + " is a file, not a directory");
  }
  // Counts as missing with or without an error code, and also where a parent in the path is a
  // file. A missing directory is bad input; any other error is reported as a file error with the
  // system's reason.
  const bool missing = !error || error == std::errc::no_such_file_or_directory ||
                       error == std::errc::not_a_directory;
  if (missing) throw Failure(kBadInput, "no directory " + QuotedPath(dir));
  throw Failure(tool::kFileError, "cannot reach " + QuotedPath(dir) + ": " + error.message());
}

// Prints what CLI11 has to say for help and version, as any other output.
int PrintHelp(const CLI::App& app, const CLI::Error& e) {
  // Collected in strings first, so that the text goes through Print like the output of the
  // commands. CLI11 gives 0 as the status of these requests.
  std::ostringstream out, err;
  const int status = app.exit(e, out, err);
  tool::Print(out.str());
  tool::FinishOutput();
  return status;
}

int Run(std::vector<std::string> args) {
  Common common = TakeCommonOptions(&args);

  CLI::App app{"Looks into, checks and mends dispid.dat, the node file of one directory.",
               "ornavel"};
  app.footer(
      "-C DIR, --force, --no-wait and --quiet (-q) go with any command, before it or\n"
      "after it, each once; they change only what a command's help lists them for.\n"
      "\"--\" ends the options: what follows is an argument, even where it begins\n"
      "with \"-\". FILE \"-\" is standard input (standard output for export), which is\n"
      "read only where it is named so.\n"
      "Exit status: 0 done; 1 no (not found, not a slot name, a check that found a\n"
      "loss, files that differ); 2 bad input; 3 the file could not be read or\n"
      "written, or the change was refused.");
  app.set_version_flag("--version", "ornavel " ORNAVEL_VERSION);
  app.require_subcommand(1, 1);
  // Options begin with "-" on Windows too: "/dir/file" is a path there.
  app.allow_windows_style_options(false);
  DescribeCommonOptions(&app, kChanges, "the current one", kChangeForced);
  Words words;
  const std::vector<Command> commands = {
      ListCommand(app, words),   GetCommand(app, words),    FindCommand(app, words),
      SetCommand(app, words),    RemoveCommand(app, words), NewCommand(app, words),
      SlotCommand(app, words),   CheckCommand(app, words),  DiffCommand(app, words),
      ExportCommand(app, words), ImportCommand(app, words), EditCommand(app, words),
      DemoCommand(app, words)};
  DescribeCommands(commands);
  app.add_subcommand("help", "The help of the tool, or of COMMAND: ornavel help COMMAND");

  AnswerHelpCommand(commands, &args);
  const Command* command = FindCommand(commands, args);
  std::vector<const char*> argv;
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  try {
    app.parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::CallForHelp& e) {
    return PrintHelp(app, e);
  } catch (const CLI::CallForAllHelp& e) {
    return PrintHelp(app, e);
  } catch (const CLI::CallForVersion& e) {
    return PrintHelp(app, e);
  } catch (const CLI::ParseError& e) {
    if (command == nullptr) {
      const std::string after_c = common.given & kDirectory ? " after -C DIR" : "";
      throw Failure(kBadInput, "a command is required" + after_c + " (see ornavel --help)");
    }
    throw Failure(kBadInput, UsageError(*command, e, args));
  }
  if (const std::string word = RepeatedOptionOf(*command->app, args); !word.empty()) {
    throw Failure(kBadInput, word + " is given twice (see ornavel " + command->app->get_name() +
                                 " --help)");
  }
  tool::Options& options = common.options;
  options.dir = WithoutTrailingSeparators(options.dir);
  if (command->takes & kDirectory) {
    if (options.dir_given || command->app->get_name() != "demo") RequireDirectory(options.dir);
  }
  return command->run(options);
}

}  // namespace

namespace ornavel::tool {

int Main(std::vector<std::string> args) {
  IgnoreFileSizeLimit();
  HandleInterrupts();
  try {
    const int status = Run(std::move(args));
    FinishOutput();
    if (const char* interrupt = HeldInterrupt()) {
      Say(std::string(interrupt) + " came while the change was being saved; it is saved");
    }
    return status;
  } catch (const Failure& failure) {
    Say(failure.what());  // after what was printed before it, if it can be
    return failure.status();
  } catch (const std::bad_alloc&) {
    Say("out of memory" + SavedWords());
    return kFileError;
  } catch (const std::exception& e) {
    Say(e.what());
    return kFileError;
  }
}

}  // namespace ornavel::tool

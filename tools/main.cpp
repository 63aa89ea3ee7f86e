// ornavel: looks into, checks and mends the node file of one directory.

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "output.h"
#include "shown_text.h"
#include "system.h"

namespace tool = ornavel::tool;

namespace {

constexpr const char* kCommands[] = {"list", "get",   "find",   "set",    "remove", "new",
                                     "slot", "check", "export", "import", "demo"};

using ornavel::tool::Quoted;

bool IsOption(const std::string& word) { return word.size() > 1 && word[0] == '-'; }

// The command that argv names, or "" if none. Says what is wrong where
// CLI11's own words would mislead: a word before the command that is no
// command or no option of the tool's, "--" before the command, -C given
// twice (before the command or after it).
std::string CheckWords(int argc, char** argv) {
  std::string command;
  int directories = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") {
      if (!command.empty()) break;  // what follows is an argument, whatever it looks like
      throw tool::Failure(tool::kBadInput, "the command comes before \"--\" (see ornavel --help)");
    }
    if (word.rfind("-C", 0) == 0) {
      if (++directories > 1) {
        throw tool::Failure(tool::kBadInput,
                            "-C is given twice: name one directory (see ornavel --help)");
      }
      if (word == "-C") ++i;
    } else if (!command.empty()) {
      continue;
    } else if (IsOption(word)) {
      if (word != "-h" && word != "--help" && word != "--version") {
        throw tool::Failure(tool::kBadInput,
                            "unknown option " + Quoted(word) + " (see ornavel --help)");
      }
    } else if (std::find(std::begin(kCommands), std::end(kCommands), word) != std::end(kCommands)) {
      command = word;
    } else {
      throw tool::Failure(tool::kBadInput,
                          "unknown command " + Quoted(word) + " (see ornavel --help)");
    }
  }
  return command;
}

// The first word after the command, before any "--", that looks like an
// option the command does not have, or "".
std::string UnknownOptionOf(const CLI::App& command, int argc, char** argv) {
  bool after = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "--") return "";
    if (word == command.get_name()) after = true;
    if (after && IsOption(word) && command.get_option_no_throw(word) == nullptr) return word;
  }
  return "";
}

// What went wrong with the arguments of command, in the user's words.
std::string UsageError(const CLI::App& command, const CLI::ParseError& error, int argc,
                       char** argv) {
  const std::string help = " (see ornavel " + command.get_name() + " --help)";
  if (const std::string word = UnknownOptionOf(command, argc, argv); !word.empty()) {
    return "unknown option " + Quoted(word) + "; \"--\" before an identifier or data that " +
           "begins with \"-\" takes it as it is" + help;
  }
  if (command.get_name() == "new" && std::string(error.what()).rfind("--parts", 0) == 0) {
    return "--parts takes FIRST and SECOND, and DATA follows them" + help;
  }
  return error.what() + help;
}

// dir without the separators it ends in, so that messages name
// DIR/dispid.dat; a root ("/", "C:\\") stays as it is.
std::string WithoutTrailingSeparators(std::string dir) {
#ifdef _WIN32
  const auto separator = [](char c) { return c == '/' || c == '\\'; };
#else
  const auto separator = [](char c) { return c == '/'; };
#endif
  while (dir.size() > 1 && separator(dir.back()) && dir[dir.size() - 2] != ':') dir.pop_back();
  return dir;
}

// Prints what CLI11 has to say for help and version, as any other output.
int PrintHelp(const CLI::App& app, const CLI::Error& e) {
  std::ostringstream out, err;
  const int status = app.exit(e, out, err);
  tool::Print(out.str());
  tool::FinishOutput();
  return status;
}

int Run(int argc, char** argv) {
  CLI::App app{"Looks into, checks and mends dispid.dat, the node file of one directory.",
               "ornavel"};
  app.footer(
      "-C DIR goes before the command or after it, once. \"--\" ends the options: what\n"
      "follows is an identifier or data, even where it begins with \"-\".\n"
      "Exit status: 0 done; 1 no (not found, not a slot name, a check that found a loss);\n"
      "2 bad input; 3 the file could not be read or written, or the change was refused.");
  app.set_version_flag("--version", "ornavel " ORNAVEL_VERSION);
  app.require_subcommand(1, 1);

  std::string dir = ".";
  std::vector<CLI::Option*> dir_options;
  bool force = false, no_wait = false, nul = false, json = false;
  std::string id, data, name, file = tool::kStandardStream, node_file;
  std::vector<std::string> parts;

  // -C, before the command or after it, and in each command's help.
  const auto directory_option = [&](CLI::App* on, const char* otherwise) {
    dir_options.push_back(
        on->add_option("-C", dir, std::string("The directory of dispid.dat (default: ") +
                                      otherwise + ")")
            ->type_name("DIR"));
  };
  const auto force_option = [&](CLI::App* on, const char* what) {
    on->add_flag("--force", force, what);
  };
  directory_option(&app, "the current one");

  auto* list =
      app.add_subcommand("list",
                         "Every entry in key order, one id=data a line (control bytes escaped on a "
                         "terminal)");
  list->add_flag("-z,--null", nul, "End each entry with NUL instead of LF, bytes unchanged");
  list->add_flag("--json", json,
                 "One JSON object; bytes that are not UTF-8 become U+FFFD (export is exact)")
      ->excludes("--null");
  CLI::Option* list_file =
      list->add_option("FILE", node_file, "A node file anywhere (default: DIR/dispid.dat)");
  auto* get = app.add_subcommand("get", "The whole data of an identifier (exit 1 if none)");
  get->add_option("ID", id, "The identifier")->required();
  auto* find = app.add_subcommand(
      "find", "The first identifier in key order holding exactly DATA (exit 1 if none)");
  find->add_option("DATA", data, "The data")->required();
  auto* set = app.add_subcommand("set", "Enters or replaces an entry and stores the file");
  set->add_option("ID", id, "The identifier")->required();
  set->add_option("DATA", data, "The data")->required();
  auto* remove =
      app.add_subcommand("remove", "Removes an entry and stores the file (exit 1 if none)");
  remove->add_option("ID", id, "The identifier")->required();
  auto* make = app.add_subcommand(
      "new", "Makes a GUID identifier (or FIRST-SECOND) for DATA, stores, prints it");
  make->add_option("--parts", parts, "Compose the identifier FIRST-SECOND instead")
      ->expected(2)
      ->allow_extra_args(false)
      ->type_name("FIRST SECOND");
  make->add_option("DATA", data, "The data")->required();
  auto* slot = app.add_subcommand(
      "slot", "Whether NAME is an inlet or an outlet slot name (exit 1 if neither)");
  slot->add_option("NAME", name, "The slot name")->required();
  auto* check = app.add_subcommand(
      "check", "Reports what a host would lose or misread loading the file (exit 1 if any)");
  CLI::Option* check_file =
      check->add_option("FILE", node_file, "A node file anywhere (default: DIR/dispid.dat)");
  auto* exporter = app.add_subcommand(
      "export", "Writes the table to FILE (default: standard output) as Store writes it");
  exporter->add_option("FILE", file, "The file, or - for standard output");
  auto* importer = app.add_subcommand(
      "import", "Merges a node file FILE (default: standard input) and stores the file");
  importer->add_option("FILE", file, "The file, or - for standard input");
  auto* demo = app.add_subcommand(
      "demo", "A host's typical run, each call with its result (default: in a new directory)");

  for (CLI::App* command : app.get_subcommands({})) {
    if (command == slot) continue;  // a slot name is not looked up in a file
    directory_option(command, command == demo ? "a new directory" : "the current one");
  }
  for (CLI::App* changes : {set, remove, make, importer}) {
    force_option(changes, "Change a file even if loading it loses data");
  }
  make->get_option("--force")->description(
      "Change a file even if loading it loses data, or replace an existing entry's data");
  importer->get_option("--force")->description("Import even if loading either file loses data");
  force_option(demo, "Run in a directory that holds a node file, changing it");
  for (CLI::App* changes : {set, remove, make, importer, demo}) {
    changes->add_flag("--no-wait", no_wait,
                      "Fail at once (exit 3) where another run is changing the file");
  }

  const std::string command = CheckWords(argc, argv);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return PrintHelp(app, e);
  } catch (const CLI::CallForAllHelp& e) {
    return PrintHelp(app, e);
  } catch (const CLI::CallForVersion& e) {
    return PrintHelp(app, e);
  } catch (const CLI::ParseError& e) {
    if (command.empty()) {
      throw tool::Failure(tool::kBadInput, "a command is required (see ornavel --help)");
    }
    throw tool::Failure(tool::kBadInput, UsageError(*app.get_subcommand(command), e, argc, argv));
  }

  if (slot->parsed()) return tool::Slot(name);
  bool given = false;
  for (const CLI::Option* option : dir_options) given = given || option->count() > 0;
  dir = WithoutTrailingSeparators(dir);
  if (given || !demo->parsed()) {
    std::error_code error;
    if (!std::filesystem::is_directory(dir, error)) {
      const bool missing = !error || error == std::errc::no_such_file_or_directory ||
                           error == std::errc::not_a_directory;
      if (missing) throw tool::Failure(tool::kBadInput, "no directory " + Quoted(dir));
      throw tool::Failure(tool::kFileError, "cannot reach " + Quoted(dir) + ": " + error.message());
    }
  }
  if (list->parsed()) {
    return tool::List(dir, list_file->count() > 0 ? &node_file : nullptr,
                      json  ? tool::ListStyle::kJson
                      : nul ? tool::ListStyle::kNulEnded
                            : tool::ListStyle::kLines);
  }
  if (get->parsed()) return tool::Get(dir, id);
  if (find->parsed()) return tool::Find(dir, data);
  const tool::ChangeOptions change{force, !no_wait};
  if (set->parsed()) return tool::Set(dir, id, data, change);
  if (remove->parsed()) return tool::Remove(dir, id, change);
  if (make->parsed()) return tool::New(dir, parts.empty() ? nullptr : parts.data(), data, change);
  if (check->parsed()) return tool::Check(dir, check_file->count() > 0 ? &node_file : nullptr);
  if (exporter->parsed()) return tool::Export(dir, file);
  if (importer->parsed()) return tool::Import(dir, file, change);
  return tool::Demo(given ? &dir : nullptr, change);
}

int Main(int argc, char** argv) {
  tool::IgnoreFileSizeLimit();
  try {
    const int status = Run(argc, argv);
    tool::FinishOutput();
    return status;
  } catch (const tool::Failure& failure) {
    std::fflush(stdout);  // what was printed before it, if it can
    std::fprintf(stderr, "ornavel: %s\n", tool::ControlsEscaped(failure.what()).c_str());
    return failure.status();
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "ornavel: %s\n", tool::ControlsEscaped(e.what()).c_str());
    return tool::kFileError;
  }
}

}  // namespace

#ifdef _WIN32
// The command line as typed, in UTF-16, taken into the code page that the
// library's char* interface and the node file use. An argument that the
// code page cannot carry exactly is refused, by its place, rather than
// stored with "?" in it.
int wmain(int argc, wchar_t** wide_argv) {
  std::vector<std::string> args(static_cast<std::size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    if (!tool::ToCodePage(wide_argv[i], &args[i])) {
      std::fprintf(stderr,
                   "ornavel: argument %d holds characters that code page %u cannot carry, and "
                   "the node file holds that code page's bytes\n",
                   i, tool::CodePage());
      return tool::kBadInput;
    }
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return Main(argc, argv.data());
}
#else
int main(int argc, char** argv) { return Main(argc, argv); }
#endif

// ornavel: looks into, checks and mends the node file of one directory.

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "output.h"

namespace tool = ornavel::tool;

namespace {

constexpr const char* kCommands[] = {"list", "get",   "find",   "set",    "remove", "new",
                                     "slot", "check", "export", "import", "demo"};

// The first word that is neither an option nor the directory after -C, if
// it names no command: CLI11 would only say that a command is missing.
void RequireKnownCommand(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "-C") {
      ++i;
    } else if (word.empty() || word[0] != '-') {
      for (const char* command : kCommands) {
        if (word == command) return;
      }
      throw tool::Failure(tool::kBadInput, "unknown command \"" + word + "\" (see ornavel --help)");
    }
  }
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
      "Exit status: 0 done; 1 no (not found, not a slot name, a check that found a loss);\n"
      "2 bad input; 3 the file could not be read or written, or the change was refused.");
  app.set_version_flag("--version", "ornavel " ORNAVEL_VERSION);
  app.require_subcommand(1, 1);

  std::string dir = ".";
  std::vector<CLI::Option*> dir_options;
  bool force = false, nul = false, json = false;
  std::string id, data, name, file = tool::kStandardStream;
  std::vector<std::string> parts;

  // -C, before the command or after it, and in each command's help.
  const auto directory_option = [&](CLI::App* on) {
    dir_options.push_back(on->add_option("-C", dir,
                                         "The directory of dispid.dat "
                                         "(default: the current one)")
                              ->type_name("DIR"));
  };
  const auto force_option = [&](CLI::App* on, const char* what) {
    on->add_flag("--force", force, what);
  };
  directory_option(&app);

  auto* list =
      app.add_subcommand("list",
                         "Every entry in key order, one id=data a line (control bytes escaped on a "
                         "terminal)");
  list->add_flag("-z,--null", nul, "End each entry with NUL instead of LF, bytes unchanged");
  list->add_flag("--json", json,
                 "One JSON object; bytes that are not UTF-8 become U+FFFD (export is exact)")
      ->excludes("--null");
  auto* get = app.add_subcommand("get", "The whole data of an identifier (exit 1 if none)");
  get->add_option("ID", id, "The identifier")->required();
  auto* find = app.add_subcommand(
      "find", "The first identifier in key order holding exactly DATA (exit 1 if none)");
  find->add_option("DATA", data, "The data")->required();
  auto* set = app.add_subcommand("set", "Enters or replaces an entry and stores the file");
  set->add_option("ID", id, "The identifier")->required();
  set->add_option("DATA", data, "The data")->required();
  auto* remove = app.add_subcommand("remove", "Removes an entry and stores the file");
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
  auto* exporter = app.add_subcommand(
      "export", "Writes the table to FILE (default: standard output) as Store writes it");
  exporter->add_option("FILE", file, "The file, or - for standard output");
  auto* importer = app.add_subcommand(
      "import", "Merges a node file FILE (default: standard input) and stores the file");
  importer->add_option("FILE", file, "The file, or - for standard input");
  auto* demo = app.add_subcommand(
      "demo", "A host's typical run, each call with its result (default: in a new directory)");

  for (CLI::App* command : app.get_subcommands({})) directory_option(command);
  for (CLI::App* changes : {set, remove, make, importer}) {
    force_option(changes, "Change a file even if loading it loses data");
  }
  make->get_option("--force")->description(
      "Change a file even if loading it loses data, or replace an existing entry's data");
  importer->get_option("--force")->description("Import even if loading either file loses data");
  force_option(demo, "Run in a directory that holds a node file, changing it");

  RequireKnownCommand(argc, argv);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return PrintHelp(app, e);
  } catch (const CLI::CallForAllHelp& e) {
    return PrintHelp(app, e);
  } catch (const CLI::CallForVersion& e) {
    return PrintHelp(app, e);
  } catch (const CLI::RequiredError& e) {
    if (app.get_subcommands().empty()) {
      throw tool::Failure(tool::kBadInput, "a command is required (see ornavel --help)");
    }
    throw tool::Failure(tool::kBadInput, std::string(e.what()) + " (see ornavel --help)");
  } catch (const CLI::ParseError& e) {
    throw tool::Failure(tool::kBadInput, std::string(e.what()) + " (see ornavel --help)");
  }

  if (slot->parsed()) return tool::Slot(name);
  bool given = false;
  for (const CLI::Option* option : dir_options) given = given || option->count() > 0;
  if ((given || !demo->parsed()) && !std::filesystem::is_directory(dir)) {
    throw tool::Failure(tool::kBadInput, "no directory \"" + dir + "\"");
  }
  if (list->parsed()) {
    return tool::List(dir, json  ? tool::ListStyle::kJson
                           : nul ? tool::ListStyle::kNulEnded
                                 : tool::ListStyle::kLines);
  }
  if (get->parsed()) return tool::Get(dir, id);
  if (find->parsed()) return tool::Find(dir, data);
  if (set->parsed()) return tool::Set(dir, id, data, force);
  if (remove->parsed()) return tool::Remove(dir, id, force);
  if (make->parsed()) return tool::New(dir, parts.empty() ? nullptr : parts.data(), data, force);
  if (check->parsed()) return tool::Check(dir);
  if (exporter->parsed()) return tool::Export(dir, file);
  if (importer->parsed()) return tool::Import(dir, file, force);
  return tool::Demo(given ? &dir : nullptr, force);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const int status = Run(argc, argv);
    tool::FinishOutput();
    return status;
  } catch (const tool::Failure& failure) {
    std::fflush(stdout);  // what was printed before it, if it can
    std::fprintf(stderr, "ornavel: %s\n", failure.what());
    return failure.status();
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "ornavel: %s\n", e.what());
    return tool::kFileError;
  }
}

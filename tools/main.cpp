// ornavel: looks into, checks and mends the node file of one directory.

#include <CLI/CLI.hpp>

#include <exception>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "commands.h"

namespace tool = ornavel::tool;

int main(int argc, char** argv) {
  CLI::App app{"Looks into, checks and mends dispid.dat, the node file of one directory.",
               "ornavel"};
  app.set_version_flag("--version", "ornavel " ORNAVEL_VERSION);
  app.require_subcommand(1, 1);

  std::string dir = ".";
  CLI::Option* dir_option =
      app.add_option("-C", dir, "The directory of dispid.dat (default: the current one)")
          ->type_name("DIR");
  bool force = false;
  std::string id, data, name;
  std::vector<std::string> parts;

  auto* list = app.add_subcommand("list", "Every entry in key order, one id=data a line");
  auto* get = app.add_subcommand("get", "The whole data of an identifier");
  get->add_option("ID", id, "The identifier")->required();
  auto* find = app.add_subcommand("find", "The first identifier in key order holding exactly DATA");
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
      ->type_name("FIRST SECOND");
  make->add_option("DATA", data, "The data")->required();
  for (CLI::App* changes : {set, remove, make}) {
    changes->add_flag("--force", force, "Change a file even if loading it loses data");
  }
  auto* slot = app.add_subcommand("slot", "Whether NAME is an inlet or an outlet slot name");
  slot->add_option("NAME", name, "The slot name")->required();
  auto* check = app.add_subcommand(
      "check", "Reports what a host would lose or misread loading the file (exit 1 if any)");
  auto* demo = app.add_subcommand(
      "demo", "A host's typical run, each call with its result (default: in a new directory)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "ornavel: " << e.what() << " (see ornavel --help)\n";
    return tool::kBadInput;
  }

  try {
    if (slot->parsed()) return tool::Slot(name);
    const bool given = dir_option->count() > 0;
    if ((given || !demo->parsed()) && !std::filesystem::is_directory(dir)) {
      std::cerr << "ornavel: no directory \"" << dir << "\"\n";
      return tool::kBadInput;
    }
    if (list->parsed()) return tool::List(dir);
    if (get->parsed()) return tool::Get(dir, id);
    if (find->parsed()) return tool::Find(dir, data);
    if (set->parsed()) return tool::Set(dir, id, data, force);
    if (remove->parsed()) return tool::Remove(dir, id, force);
    if (make->parsed()) return tool::New(dir, parts.empty() ? nullptr : parts.data(), data, force);
    if (check->parsed()) return tool::Check(dir);
    return tool::Demo(given ? &dir : nullptr);
  } catch (const std::exception& e) {
    std::cerr << "ornavel: " << e.what() << "\n";
    return tool::kNo;
  }
}

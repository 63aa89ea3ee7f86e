// The commands of the ornavel tool. Each returns its exit status (see
// status.h), or throws Failure with the message that goes with it.

#ifndef ORNAVEL_TOOLS_COMMANDS_H_
#define ORNAVEL_TOOLS_COMMANDS_H_

#include <string>
#include <vector>

#include "diff_format.h"
#include "list_format.h"
#include "status.h"

namespace ornavel::tool {

// The options that every command takes, wherever they stand.
struct Options {
  std::string dir = ".";   // of dispid.dat
  bool dir_given = false;  // -C DIR
  bool force = false;      // change a file even if loading it loses data
  bool wait = true;        // wait for another run that holds the lock, or fail at once
  bool quiet = false;      // no progress line
};

// Of the node file at file where it is given ("-": standard input), else of
// the one in the directory.
int List(const Options& options, const std::string* file, ListStyle style);
int Get(const Options& options, const std::string& id);
int Find(const Options& options, const std::string& data);
int Set(const Options& options, const std::string& id, const std::string& data);
// Of several identifiers in one save; exit 1, naming each, where some have
// no entry.
int Remove(const Options& options, const std::vector<std::string>& ids);
// A GUID identifier, or "first-second" when parts is given.
int New(const Options& options, const std::string* parts, const std::string& data);
int Slot(const std::string& name);
int Check(const Options& options, const std::string* file);
// The entries that differ between the directory's file and files[0], or
// between files[0] and files[1] ("-": standard input), as a host loads
// each; with bytes, the same table in other bytes differs too. Exit 1
// where they differ.
int Diff(const Options& options, const std::vector<std::string>& files, DiffStyle style,
         bool bytes);
// To target, or standard output for "-".
int Export(const Options& options, const std::string& target);
// From source, or standard input for "-": merged into the table, or, with
// replace, the table becomes source's.
int Import(const Options& options, const std::string& source, bool replace);
// The table, as Store writes it, in the user's editor, then stored in one
// save where the text changed, if the file is still the one read.
int Edit(const Options& options);
// In the directory where one is given, or in a new temporary one.
int Demo(const Options& options);

}  // namespace ornavel::tool

#endif  // ORNAVEL_TOOLS_COMMANDS_H_

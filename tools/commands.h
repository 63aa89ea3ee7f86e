// The commands of the ornavel tool. Each returns its exit status (see
// status.h), or throws Failure with the message that goes with it.

#ifndef ORNAVEL_TOOLS_COMMANDS_H_
#define ORNAVEL_TOOLS_COMMANDS_H_

#include <string>

#include "list_format.h"
#include "status.h"

namespace ornavel::tool {

// "-" names standard input or output.
inline constexpr char kStandardStream[] = "-";

// How a command that changes the file goes about it.
struct ChangeOptions {
  bool force = false;  // change a file even if loading it loses data
  bool wait = true;    // wait for another run that holds the lock, or fail at once
};

// Of the node file at file where it is given, else of the one in dir.
int List(const std::string& dir, const std::string* file, ListStyle style);
int Get(const std::string& dir, const std::string& id);
int Find(const std::string& dir, const std::string& data);
int Set(const std::string& dir, const std::string& id, const std::string& data,
        const ChangeOptions& options);
int Remove(const std::string& dir, const std::string& id, const ChangeOptions& options);
// A GUID identifier, or "first-second" when parts is given.
int New(const std::string& dir, const std::string* parts, const std::string& data,
        const ChangeOptions& options);
int Slot(const std::string& name);
int Check(const std::string& dir, const std::string* file);
int Export(const std::string& dir, const std::string& target);
int Import(const std::string& dir, const std::string& source, const ChangeOptions& options);
// In dir, or in a new temporary directory when dir is null.
int Demo(const std::string* dir, const ChangeOptions& options);

}  // namespace ornavel::tool

#endif  // ORNAVEL_TOOLS_COMMANDS_H_

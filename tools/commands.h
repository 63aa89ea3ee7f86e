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

int List(const std::string& dir, ListStyle style);
int Get(const std::string& dir, const std::string& id);
int Find(const std::string& dir, const std::string& data);
int Set(const std::string& dir, const std::string& id, const std::string& data, bool force);
int Remove(const std::string& dir, const std::string& id, bool force);
// A GUID identifier, or "first-second" when parts is given.
int New(const std::string& dir, const std::string* parts, const std::string& data, bool force);
int Slot(const std::string& name);
int Check(const std::string& dir);
int Export(const std::string& dir, const std::string& target);
int Import(const std::string& dir, const std::string& source, bool force);
// In dir, or in a new temporary directory when dir is null.
int Demo(const std::string* dir, bool force);

}  // namespace ornavel::tool

#endif  // ORNAVEL_TOOLS_COMMANDS_H_

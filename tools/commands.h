// The commands of the ornavel tool. Each returns the exit status: 0 done,
// 1 not found, refused or failed (with a message), 2 bad input.

#ifndef ORNAVEL_TOOLS_COMMANDS_H_
#define ORNAVEL_TOOLS_COMMANDS_H_

#include <string>

namespace ornavel::tool {

inline constexpr int kDone = 0;
inline constexpr int kNo = 1;
inline constexpr int kBadInput = 2;

int List(const std::string& dir);
int Get(const std::string& dir, const std::string& id);
int Find(const std::string& dir, const std::string& data);
int Set(const std::string& dir, const std::string& id, const std::string& data, bool force);
int Remove(const std::string& dir, const std::string& id, bool force);
// A GUID identifier, or "first-second" when parts is given.
int New(const std::string& dir, const std::string* parts, const std::string& data,
        bool force);
int Slot(const std::string& name);
int Check(const std::string& dir);
int Demo(const std::string* dir);

}  // namespace ornavel::tool

#endif  // ORNAVEL_TOOLS_COMMANDS_H_

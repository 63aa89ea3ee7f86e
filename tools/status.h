// The tool's exit statuses, and the failure that ends a command with one.

#ifndef ORNAVEL_TOOLS_STATUS_H_
#define ORNAVEL_TOOLS_STATUS_H_

#include <stdexcept>
#include <string>

namespace ornavel::tool {

inline constexpr int kDone = 0;
// Not found, neither kind of slot name, or a check that found a loss.
inline constexpr int kNo = 1;
// A usage error, an identifier or data the file cannot carry, no such directory.
inline constexpr int kBadInput = 2;
// The file could not be read or written, or the change was refused.
inline constexpr int kFileError = 3;

// Ends a command: main prints the message, one line, and exits with status.
class Failure : public std::runtime_error {
 public:
  Failure(int status, const std::string& message) : std::runtime_error(message), status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

}  // namespace ornavel::tool

#endif  // ORNAVEL_TOOLS_STATUS_H_

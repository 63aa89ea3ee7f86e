// What a host would lose or misread when it loads a node file.

#ifndef ORNAVEL_TOOLS_NODE_CHECK_H_
#define ORNAVEL_TOOLS_NODE_CHECK_H_

#include <cstddef>
#include <string>
#include <vector>

namespace ornavel::tool {

struct Finding {
  std::size_t line;  // from 1
  bool loses;        // false: a note, nothing is lost
  std::string message;
};

struct CheckReport {
  std::vector<Finding> findings;  // in line order
  std::size_t entries = 0;        // what a host's table holds after loading

  bool Loses() const;
};

// Checks the bytes of a node file, taking them as the library's reader does.
// Pass the bytes in with std::move where they are not needed after: they are
// translated in place.
CheckReport CheckNodeFile(std::string bytes);

// "1 line", "2 lines": count and the word, singular or plural.
std::string Counted(std::size_t count, const char* one, const char* many);

}  // namespace ornavel::tool

#endif  // ORNAVEL_TOOLS_NODE_CHECK_H_

// A host's typical run, each call printed with its result.

#ifndef ORNAVEL_TOOLS_DEMO_H_
#define ORNAVEL_TOOLS_DEMO_H_

#include <ostream>
#include <string>

namespace ornavel::tool {

// Runs the calls of a typical host in directory and prints them, then the
// node file they leave.
void RunDemo(const std::string& directory, std::ostream& out);

}  // namespace ornavel::tool

#endif  // ORNAVEL_TOOLS_DEMO_H_

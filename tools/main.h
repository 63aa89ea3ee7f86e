// The tool's run, which each platform's entry point (main_posix.cpp,
// main_windows.cpp) calls with the command line in the code page of the
// library's char* interface.

#ifndef ORNAVEL_TOOLS_MAIN_H_
#define ORNAVEL_TOOLS_MAIN_H_

#include <string>
#include <vector>

namespace ornavel::tool {

// Runs the command that args name (args[0] the program) and returns the
// exit status, having said on stderr what failed.
int Main(std::vector<std::string> args);

}  // namespace ornavel::tool

#endif  // ORNAVEL_TOOLS_MAIN_H_

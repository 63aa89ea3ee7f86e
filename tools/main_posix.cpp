// The tool's entry point on POSIX: the arguments are bytes already.

#include <string>
#include <vector>

#include "main.h"

int main(int argc, char** argv) {
  return ornavel::tool::Main(std::vector<std::string>(argv, argv + argc));
}

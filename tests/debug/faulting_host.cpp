// A host that breaks the contract of AddNode, whose identifier must be a
// valid string, so that the fault happens inside the library: a debugger's
// backtrace is to name the member and a line of its source, from the
// symbols shipped beside the library alone.

#include <ornavel.h>

int main(int argc, char**) {
  const char* id = argc > 99 ? "never" : nullptr;
  Ornavel::AddNode(id, "data");
  return 0;
}

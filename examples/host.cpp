// A small host: it enters a node in the node file of a directory, assigns it
// as an outlet stream and finds it again.
//
//   host [DIRECTORY]

#include <ornavel.h>

#include <cstdio>

int main(int argc, char** argv) {
  Ornavel::OpenCreate(argc > 1 ? argv[1] : ".");

  char first[] = "S1", second[] = "OUT", data[] = "Feed";
  char id[16];
  if (!Ornavel::CreateStreamGuid(first, second, data, id)) return 1;
  Ornavel::AssignStream(id, 1);

  char found[16];
  if (!Ornavel::GetStreamId("outlet stream", 0, "FEED", found)) return 1;
  std::printf("%s\n", found);
  Ornavel::Close();
  return 0;
}

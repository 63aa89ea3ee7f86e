// Making new node identifiers and entering them.

#include <cstring>
#include <string>

#include "ornavel.h"
#include "platform/platform.h"

int Ornavel::CreateGuid(char* nodeData, char* nodeIdOut) {
  char id[ornavel::platform::kGuidTextSize];
  if (!ornavel::platform::NewGuidText(id)) return 0;
  std::memcpy(nodeIdOut, id, sizeof id);
  AddNode(nodeIdOut, nodeData);
  return 1;
}

int Ornavel::CreateStreamGuid(char* firstPart, char* secondPart,
                              char* nodeData, char* nodeIdOut) {
  if (*firstPart == '\0' || *secondPart == '\0') {
    return CreateGuid(nodeData, nodeIdOut);
  }
  // Composed apart first: nodeIdOut may be one of the parts' own buffers.
  const std::string id = std::string(firstPart) + '-' + secondPart;
  std::memcpy(nodeIdOut, id.c_str(), id.size() + 1);
  AddNode(nodeIdOut, nodeData);
  return 1;
}

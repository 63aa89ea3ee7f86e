// Entering, finding and removing entries of the node table.

#include <cstring>
#include <string_view>

#include "ornavel.h"
#include "platform/platform.h"

namespace {
// GetNodeData's buffer: 255 characters and the NUL.
constexpr std::size_t kNodeDataOutSize = 256;
}  // namespace

void Ornavel::AddNode(const char* nodeId, const char* nodeData) {
  _mapper[nodeId] = nodeData;
}

int Ornavel::HasNode(const char* nodeId) {
  if (_mapper.empty()) return 0;
  return _mapper.find(nodeId) != _mapper.end();
}

int Ornavel::GetNodeData(const char* nodeId, char* nodeDataOut) {
  if (_mapper.empty()) return 0;
  const auto it = _mapper.find(nodeId);
  if (it == _mapper.end()) return 0;
  ornavel::platform::CopyTruncated(nodeDataOut, kNodeDataOutSize,
                                   it->second.c_str());
  return 1;
}

int Ornavel::HasDisp(const char* nodeData, char* nodeIdOut) {
  if (_mapper.empty()) return 0;
  const std::string_view wanted(nodeData);
  for (const auto& [id, data] : _mapper) {
    if (data == wanted) {
      std::memcpy(nodeIdOut, id.c_str(), id.size() + 1);
      return 1;
    }
  }
  return 0;
}

void Ornavel::RemoveNode(char* nodeId) {
  if (_mapper.empty()) return;
  _mapper.erase(nodeId);
}

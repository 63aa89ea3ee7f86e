// The inlet and outlet lists, and finding a node in them again.

#include <cstring>
#include <iterator>

#include "ornavel.h"
#include "streams/slot_names.h"

namespace {

// Room for what GetNodeData writes.
constexpr std::size_t kNodeDataSize = 256;

// Looks only at the node at position; its data must equal nodeData, letter
// case aside. Costs time in position, not in the list's length.
int FindAtPosition(const std::list<Node>& list, int position,
                   const char* nodeData, char* nodeIdOut) {
  if (position < 0 || static_cast<std::size_t>(position) >= list.size()) return 0;
  const Node& node = *std::next(list.begin(), position);
  if (!ornavel::EqualsCaseless(nodeData, node.data.c_str())) return 0;
  std::memcpy(nodeIdOut, node.id.c_str(), node.id.size() + 1);
  return 1;
}

}  // namespace

void Ornavel::AssignStream(const char* nodeId, int direction) {
  std::list<Node>* list = direction == 2 ? &_inlist
                          : direction == 1 ? &_outlist
                                           : nullptr;
  if (list == nullptr) return;
  char data[kNodeDataSize] = {};
  GetNodeData(nodeId, data);
  list->emplace_back(nodeId, data);
}

int Ornavel::GetStreamId(const char* slotName, int position,
                         const char* nodeData, char* nodeIdOut) {
  // The selected list is searched in place: copying it, as GetNodeId's
  // by-value parameter would, would make every lookup cost its whole length.
  if (ornavel::IsInletSlotName(slotName)) {
    return FindAtPosition(_inlist, position, nodeData, nodeIdOut);
  }
  if (ornavel::IsOutletSlotName(slotName)) {
    return FindAtPosition(_outlist, position, nodeData, nodeIdOut);
  }
  return 0;
}

int Ornavel::GetNodeId(std::list<Node> streamList, int position,
                       const char* nodeData, char* nodeIdOut) {
  return FindAtPosition(streamList, position, nodeData, nodeIdOut);
}

void Ornavel::RemoveStreamList() {
  _outlist.clear();
  _inlist.clear();
}

// Entering, finding and removing entries of the node table.

#include <cstring>
#include <string_view>

#include "ornavel.h"

namespace {

// GetNodeData's buffer: 255 characters and the NUL.
constexpr std::size_t kNodeDataOutSize = 256;

// Copies at most size - 1 bytes of src and a NUL into dest.
void CopyTruncated(char* dest, std::size_t size, const char* src) {
  std::size_t n = 0;
  while (n + 1 < size && src[n] != '\0') ++n;
  std::memcpy(dest, src, n);
  dest[n] = '\0';
}

// The map looks up std::string keys only. Making one for each call would
// allocate on every lookup, so an identifier of usual length is copied into
// one string kept for the purpose instead; a longer one gets a string of its
// own. One thread at a time calls the library, so one string serves; it is
// no thread_local, whose destructor would keep the library loaded until
// the calling thread ends.
class Key {
 public:
  explicit Key(const char* nodeId) {
    const std::size_t size = std::strlen(nodeId);
    key_ = size <= kKept ? &kept_ : &own_;
    key_->assign(nodeId, size);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  operator const std::string&() const { return *key_; }

 private:
  static constexpr std::size_t kKept = 256;
  static std::string kept_;
  std::string own_;
  std::string* key_;
};

std::string Key::kept_;

}  // namespace

void Ornavel::AddNode(const char* nodeId, const char* nodeData) {
  _mapper[Key(nodeId)] = nodeData;
}

int Ornavel::HasNode(const char* nodeId) {
  if (_mapper.empty()) return 0;
  return _mapper.find(Key(nodeId)) != _mapper.end();
}

int Ornavel::GetNodeData(const char* nodeId, char* nodeDataOut) {
  if (_mapper.empty()) return 0;
  const auto it = _mapper.find(Key(nodeId));
  if (it == _mapper.end()) return 0;
  CopyTruncated(nodeDataOut, kNodeDataOutSize, it->second.c_str());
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
  _mapper.erase(Key(nodeId));
}

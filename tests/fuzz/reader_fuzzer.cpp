// Any bytes as a node file: the reader takes them without fault, what it
// takes is what the writer can carry, and it reads back the same.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "file/node_file.h"
#include "file/node_format.h"
#include "file/text_mode.h"
#include "scratch_dir.h"

namespace {

void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

bool Holds(const std::string& s, const char* bytes) {
  return s.find_first_of(bytes, 0, 4) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);

  // Through a real file, as a host loads it.
  const std::string path = ScratchDir() + "/dispid.dat";
  FILE* file = std::fopen(path.c_str(), "wb");
  Require(file != nullptr, "scratch file");
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  ornavel::NodeTable table;
  Require(ornavel::ReadNodeFile(path, table).ok(), "file read");

  ornavel::NodeTable in_memory;
  ornavel::MergeNodeText(ornavel::DiskToText(bytes), in_memory);
  Require(in_memory == table, "file and memory agree");

  // In blocks of any size, as large files arrive.
  const std::size_t block = size > 0 ? 1 + data[0] % 64 : 1;
  std::string blocks = bytes;
  ornavel::NodeTable in_blocks;
  ornavel::NodeTextMerger merger(in_blocks);
  ornavel::DiskTextDecoder decoder;
  auto feed = [&merger](std::string_view text) { merger.Feed(text); };
  for (std::size_t at = 0; at < blocks.size(); at += block) {
    if (!decoder.Decode(&blocks[at], std::min(block, blocks.size() - at), feed)) break;
  }
  decoder.Finish(feed);
  merger.Finish();
  Require(in_blocks == table, "blocks and whole agree");

  static const char kNotInIds[] = {'=', '\n', '\0', '\x1a'};
  static const char kNotInData[] = {'\n', '\0', '\x1a', '\n'};
  for (const auto& [id, node_data] : table) {
    Require(!Holds(id, kNotInIds), "identifier the file cannot carry");
    Require(!Holds(node_data, kNotInData), "data the file cannot carry");
  }

  ornavel::NodeTable again;
  const std::string disk = ornavel::TextToDisk(ornavel::FormatNodeText(table));
  ornavel::MergeNodeText(ornavel::DiskToText(disk), again);
  Require(again == table, "written and read back unchanged");
  return 0;
}

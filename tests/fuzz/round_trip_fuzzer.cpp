// Any table the file can carry: Store, Clean and LoadNodes bring back the
// identical table.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "file/node_file.h"
#include "ornavel.h"
#include "scratch_dir.h"

namespace {

// Turns the fuzzer's bytes into pairs of identifier and data, enters each pair through the Ornavel
// calls and in a plain expected table, then saves, loads and saves again. The nodes and the
// scratch directory outlive one input, so a run clears the nodes at its start and its end. A
// broken check aborts, which the fuzzer reports as a crash.
void Require(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "broken: %s\n", what);
    std::abort();
  }
}

// The count is passed because both byte sets hold a zero byte, where a plain C string would end.
std::string Without(std::string text, const char* bytes, std::size_t count) {
  std::string kept;
  for (char c : text) {
    if (std::string(bytes, count).find(c) == std::string::npos) kept += c;
  }
  return kept;
}

std::string FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  static const char kNotInIds[] = {'=', '\n', '\0', '\x1a'};
  static const char kNotInData[] = {'\n', '\0', '\x1a'};

  Ornavel::OpenCreate(ScratchDir().c_str());
  Ornavel::Clean();  // what the last run stored is no part of this one
  ornavel::NodeTable expected;
  while (input.remaining_bytes() > 0) {
    const std::string id = Without(input.ConsumeRandomLengthString(), kNotInIds, 4);
    const std::string node_data = Without(input.ConsumeRandomLengthString(), kNotInData, 3);
    Ornavel::AddNode(id.c_str(), node_data.c_str());
    // A repeated identifier overwrites here, so AddNode must let the last data win too.
    expected[id] = node_data;
  }

  const std::string path = ScratchDir() + "/dispid.dat";
  Ornavel::Store();
  const std::string stored = FileBytes(path);
  Ornavel::Clean();
  Ornavel::LoadNodes();
  Ornavel::Store();  // what was loaded, stored again
  Require(FileBytes(path) == stored, "the loaded table stores the same bytes");

  // Equal bytes alone would miss a node lost by both saves, so the file is also held against the
  // pairs entered.
  ornavel::NodeTable loaded;
  Require(ornavel::ReadNodeFile(path, loaded).ok(), "file read");
  Require(loaded == expected, "identical table");
  Ornavel::Clean();
  return 0;
}

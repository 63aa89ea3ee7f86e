// GetStreamId at the front, middle and end of a list, against copying the
// list first as a by-value search would.

#include <benchmark/benchmark.h>

#include <cstring>
#include <iterator>
#include <list>
#include <string>

#include "data.h"
#include "ornavel.h"

namespace ornavel_bench {
namespace {

// The second argument is an index into front, middle and end, not a position: for length 1000, the
// values 0, 1 and 2 give 0, 500 and 999.
int PositionOf(const benchmark::State& state) {
  const int length = static_cast<int>(state.range(0));
  const int where[] = {0, length / 2, length - 1};
  return where[state.range(1)];
}

// Each node is entered before it is assigned, because AssignStream copies the data the table holds
// at that moment; in the other order the list would carry empty data.
void AssignOutletList(int length) {
  Ornavel::Clean();
  for (const Pair& pair : Pairs(length)) {
    Ornavel::AddNode(pair.id.c_str(), pair.data.c_str());
    Ornavel::AssignStream(pair.id.c_str(), 1);
  }
}

void GetStreamIdLibrary(benchmark::State& state) {
  const int length = static_cast<int>(state.range(0));
  AssignOutletList(length);
  const int position = PositionOf(state);
  // Taken from the same position, so the comparison succeeds and the timed call includes copying
  // out the id.
  const std::string data = Pairs(length)[position].data;
  char out[64];
  for (auto _ : state) {
    benchmark::DoNotOptimize(Ornavel::GetStreamId("OUTLET STREAM", position, data.c_str(), out));
  }
  Ornavel::Clean();
}

// What a search that takes the list by value does.
int CopyThenLook(std::list<Node> list, int position, const char* data, char* out) {
  if (position < 0 || static_cast<std::size_t>(position) >= list.size()) return 0;
  // Reaching the position walks the list node by node, so this cost grows with the position, on
  // top of the copy made for the parameter.
  const Node& node = *std::next(list.begin(), position);
  if (strcasecmp(data, node.data.c_str()) != 0) return 0;
  std::memcpy(out, node.id.c_str(), node.id.size() + 1);
  return 1;
}

void GetStreamIdCopy(benchmark::State& state) {
  const int length = static_cast<int>(state.range(0));
  std::list<Node> list;
  for (const Pair& pair : Pairs(length)) list.emplace_back(pair.id, pair.data);
  const int position = PositionOf(state);
  const std::string data = Pairs(length)[position].data;
  char out[64];
  for (auto _ : state) benchmark::DoNotOptimize(CopyThenLook(list, position, data.c_str(), out));
}

// Gives both sides the same nine pairs of length and place index, so their results can be matched
// by name.
void Lengths(benchmark::internal::Benchmark* b) {
  for (int length : {1000, 10000, 100000}) {
    for (int where = 0; where < 3; ++where) b->Args({length, where});
  }
}
BENCHMARK(GetStreamIdLibrary)->Name("GetStreamId:library")->Apply(Lengths);
BENCHMARK(GetStreamIdCopy)->Name("GetStreamId:copy the list")->Apply(Lengths);

}  // namespace
}  // namespace ornavel_bench

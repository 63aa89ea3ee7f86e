// Lookups and changes of the node table, against the same operations
// straight on a std::map.

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <string>

#include "data.h"
#include "ornavel.h"

namespace ornavel_bench {
namespace {

// The same random identifiers, one after another, for both sides.
class Keys {
 public:
  explicit Keys(std::size_t count) : ids_(RandomIds(count)) {}
  const std::string& Next() { return ids_[next_++ % ids_.size()]; }

 private:
  const std::vector<std::string>& ids_;
  std::size_t next_ = 0;
};

// Built as the library's table is, one pair after another in key order, so
// that both trees lie in memory alike (a copied map would not).
std::map<std::string, std::string> MapCopy(std::size_t count) {
  std::map<std::string, std::string> table;
  for (const Pair& pair : Pairs(count)) table.emplace_hint(table.end(), pair.id, pair.data);
  return table;
}

void HasNodeLibrary(benchmark::State& state) {
  LoadLibraryTable(state.range(0));
  Keys keys(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(Ornavel::HasNode(keys.Next().c_str()));
}

void HasNodeMap(benchmark::State& state) {
  const auto table = MapCopy(state.range(0));
  Keys keys(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(table.find(keys.Next()) != table.end());
}

void GetNodeDataLibrary(benchmark::State& state) {
  LoadLibraryTable(state.range(0));
  Keys keys(state.range(0));
  char out[256];
  for (auto _ : state) {
    benchmark::DoNotOptimize(Ornavel::GetNodeData(keys.Next().c_str(), out));
    benchmark::ClobberMemory();
  }
}

void GetNodeDataMap(benchmark::State& state) {
  const auto table = MapCopy(state.range(0));
  Keys keys(state.range(0));
  char out[256];
  for (auto _ : state) {
    const auto it = table.find(keys.Next());
    const std::size_t n = std::min<std::size_t>(it->second.size(), 255);
    std::memcpy(out, it->second.data(), n);
    out[n] = '\0';
    benchmark::ClobberMemory();
  }
}

// Replaces data with data of the same length, as a host updating a node.
void AddNodeLibrary(benchmark::State& state) {
  LoadLibraryTable(state.range(0));
  Keys keys(state.range(0));
  const char* const data[] = {"replacement data one", "replacement data two"};
  std::size_t i = 0;
  for (auto _ : state) Ornavel::AddNode(keys.Next().c_str(), data[++i & 1]);
}

void AddNodeMap(benchmark::State& state) {
  auto table = MapCopy(state.range(0));
  Keys keys(state.range(0));
  const char* const data[] = {"replacement data one", "replacement data two"};
  std::size_t i = 0;
  for (auto _ : state) table[keys.Next()] = data[++i & 1];
}

void RemoveAddLibrary(benchmark::State& state) {
  LoadLibraryTable(state.range(0));
  Keys keys(state.range(0));
  std::string id;
  for (auto _ : state) {
    id = keys.Next();
    Ornavel::RemoveNode(id.data());
    Ornavel::AddNode(id.c_str(), "the data once more");
  }
}

void RemoveAddMap(benchmark::State& state) {
  auto table = MapCopy(state.range(0));
  Keys keys(state.range(0));
  for (auto _ : state) {
    const std::string& id = keys.Next();
    table.erase(id);
    table.emplace(id, "the data once more");
  }
}

#define SIZES ->Arg(1)->Arg(10)->Arg(100)->Arg(10000)->Arg(100000)->Arg(1000000)
BENCHMARK(HasNodeLibrary)->Name("HasNode:library") SIZES;
BENCHMARK(HasNodeMap)->Name("HasNode:std::map") SIZES;
BENCHMARK(GetNodeDataLibrary)->Name("GetNodeData:library") SIZES;
BENCHMARK(GetNodeDataMap)->Name("GetNodeData:std::map") SIZES;
BENCHMARK(AddNodeLibrary)->Name("AddNode (replace):library") SIZES;
BENCHMARK(AddNodeMap)->Name("AddNode (replace):std::map") SIZES;
BENCHMARK(RemoveAddLibrary)->Name("RemoveNode+AddNode:library") SIZES;
BENCHMARK(RemoveAddMap)->Name("RemoveNode+AddNode:std::map") SIZES;
#undef SIZES

}  // namespace
}  // namespace ornavel_bench

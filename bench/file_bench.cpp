// Loading and storing the node file, against the limit of the machine and
// against inih.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ini.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "data.h"
#include "ornavel.h"

namespace ornavel_bench {
namespace {

std::string ReadWhole(const std::string& path) {
  std::string bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  char block[1 << 16];
  std::size_t n;
  while ((n = std::fread(block, 1, sizeof block, file)) > 0) bytes.append(block, n);
  std::fclose(file);
  return bytes;
}

void LoadLibrary(benchmark::State& state) {
  const std::string& dir = NodeFileDir(state.range(0));
  Ornavel::Clean();
  for (auto _ : state) {
    Ornavel::OpenCreate(dir.c_str());  // into the empty table
    Ornavel::Clean();
  }
}

// The limit: the file's bytes into memory, and the same map built from the
// same pairs already in memory, in order, each with the hint at the end.
void LoadLimit(benchmark::State& state) {
  const std::string path = NodeFileIn(NodeFileDir(state.range(0)));
  const auto& pairs = Pairs(state.range(0));
  for (auto _ : state) {
    const std::string bytes = ReadWhole(path);
    benchmark::DoNotOptimize(bytes.data());
    std::map<std::string, std::string> table;
    for (const Pair& pair : pairs) table.emplace_hint(table.end(), pair.id, pair.data);
    benchmark::DoNotOptimize(table);
  }
}

int InsertPair(void* user, const char*, const char* name, const char* value) {
  (*static_cast<std::map<std::string, std::string>*>(user))[name] = value;
  return 1;
}

void LoadInih(benchmark::State& state) {
  const std::string path = NodeFileIn(NodeFileDir(state.range(0)));
  for (auto _ : state) {
    std::map<std::string, std::string> table;
    ini_parse(path.c_str(), InsertPair, &table);
    benchmark::DoNotOptimize(table);
  }
}

void StoreLibrary(benchmark::State& state) {
  LoadLibraryTable(state.range(0));
  const std::string dir = NewDirectory("store-" + std::to_string(state.range(0)));
  Ornavel::OpenCreate(dir.c_str());
  for (auto _ : state) Ornavel::Store();
  Ornavel::Clean();
}

// The same bytes in one fwrite to a new file beside the old, synced and
// renamed over it as Store does.
void StoreLimit(benchmark::State& state) {
  const std::string bytes = ReadWhole(NodeFileIn(NodeFileDir(state.range(0))));
  const std::string dir = NewDirectory("store-limit-" + std::to_string(state.range(0)));
  const std::string path = NodeFileIn(dir), next = path + ".new";
  for (auto _ : state) {
    FILE* file = std::fopen(next.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
    ::fsync(fileno(file));
    std::fclose(file);
    std::rename(next.c_str(), path.c_str());
    const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(dir_fd);
    ::close(dir_fd);
  }
}

#define SIZES ->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)
BENCHMARK(LoadLibrary)->Name("load:library") SIZES;
BENCHMARK(LoadLimit)->Name("load:limit") SIZES;
BENCHMARK(LoadInih)->Name("load:inih") SIZES;
BENCHMARK(StoreLibrary)->Name("store:library") SIZES;
BENCHMARK(StoreLimit)->Name("store:limit") SIZES;
#undef SIZES

}  // namespace
}  // namespace ornavel_bench

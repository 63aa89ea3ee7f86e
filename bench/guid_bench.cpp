// CreateGuid, against libuuid with the same map insertion.

#include <benchmark/benchmark.h>
#include <uuid/uuid.h>

#include <map>
#include <string>

#include "ornavel.h"

namespace ornavel_bench {
namespace {

// Both tables grow with every call, and insertion slows as they grow, so a fixed count makes the
// two sides end at the same size.
constexpr int kCalls = 200000;

void CreateGuidLibrary(benchmark::State& state) {
  // Starts from an empty table, as the std::map side does.
  Ornavel::Clean();
  char data[] = "node data of a new node";
  // Room for 36 characters and the NUL.
  char out[37];
  for (auto _ : state) benchmark::DoNotOptimize(Ornavel::CreateGuid(data, out));
  Ornavel::Clean();
}

void CreateGuidLibuuid(benchmark::State& state) {
  std::map<std::string, std::string> table;
  const char data[] = "node data of a new node";
  char out[37];
  for (auto _ : state) {
    uuid_t uuid;
    uuid_generate_random(uuid);
    uuid_unparse_upper(uuid, out);
    table[out] = data;
  }
}

BENCHMARK(CreateGuidLibrary)->Name("CreateGuid:library")->Iterations(kCalls);
BENCHMARK(CreateGuidLibuuid)->Name("CreateGuid:libuuid")->Iterations(kCalls);

}  // namespace
}  // namespace ornavel_bench

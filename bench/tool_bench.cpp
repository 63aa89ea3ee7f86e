// The tool's import of a large node file, in key order and shuffled,
// against the library's own load of the same file: the import reads the
// file once, checks it on the way, and stores once.

#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "data.h"
#include "ornavel.h"

#ifdef ORNAVEL_TOOL

namespace ornavel_bench {
namespace {

// The file of range(0) lines: in key order for range(1) 0, shuffled for 1.
const std::string& SourceDir(const benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  return state.range(1) == 0 ? NodeFileDir(count) : ShuffledFileDir(count);
}

// "ornavel -C DIR --quiet import FILE", in a process of its own.
void ImportTool(benchmark::State& state) {
  const std::string source = NodeFileIn(SourceDir(state));
  const std::string dir = NewDirectory("import");
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(NodeFileIn(dir).c_str());
    state.ResumeTiming();
    const pid_t child = fork();
    if (child == 0) {
      execl(ORNAVEL_TOOL, "ornavel", "-C", dir.c_str(), "--quiet", "import", source.c_str(),
            static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || status != 0) {
      state.SkipWithError("the tool's import failed");
      break;
    }
  }
}

void ImportLoadNodes(benchmark::State& state) {
  const std::string& dir = SourceDir(state);
  Ornavel::Clean();
  for (auto _ : state) {
    Ornavel::OpenCreate(dir.c_str());  // into the empty table
    Ornavel::Clean();
  }
}

BENCHMARK(ImportTool)->Name("import:library")->Args({1000000, 0})->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ImportLoadNodes)->Name("import:LoadNodes")->Args({1000000, 0})->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace ornavel_bench

#endif

// The tool's commands on a node file of a million lines in the form Store
// writes, each a process of its own, against what a user would compare
// them with: sed -i, LC_ALL=C sort -c and grep -m1, and the floor of a
// change (the file's bytes read, written to a new file, synced and renamed
// over it, the directory synced). And the tool's import of that file and of
// the same lines shuffled, against the library's own load.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "data.h"
#include "ornavel.h"

#ifdef ORNAVEL_TOOL

namespace ornavel_bench {
namespace {

constexpr std::size_t kLines = 1000000;

// Runs a program with args, its output thrown away; false where it failed
// (an exit status other than those given as fine). Started by posix_spawn,
// which costs the same whatever this process holds: a fork of it, with the
// data of a million entries, would cost the start of every command many
// times what the shorter commands take.
bool Run(const std::vector<std::string>& args, int fine = 0) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t child = -1;
  const int failed = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return failed == 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == fine);
}

// A directory with a copy of the million lines' node file, for the cases
// that change it.
std::string CopyOfNodeFile(const std::string& name) {
  const std::string dir = NewDirectory(name);
  std::ifstream in(NodeFileIn(NodeFileDir(kLines)), std::ios::binary);
  std::ofstream out(NodeFileIn(dir), std::ios::binary);
  out << in.rdbuf();
  return dir;
}

// An identifier of the file, half way down.
const std::string& MiddleId() { return Pairs(kLines)[kLines / 2].id; }

void Tool(benchmark::State& state, const std::vector<std::string>& args) {
  std::vector<std::string> command = {ORNAVEL_TOOL, "--quiet"};
  command.insert(command.end(), args.begin(), args.end());
  for (auto _ : state) {
    if (!Run(command)) {
      state.SkipWithError("the tool failed");
      break;
    }
  }
}

void Other(benchmark::State& state, const std::vector<std::string>& command) {
  static std::string error;  // SkipWithError keeps the pointer
  for (auto _ : state) {
    if (!Run(command)) {
      error = command[0] + " failed";
      state.SkipWithError(error.c_str());
      break;
    }
  }
}

// The least that a change of one line can do: the file's bytes read whole,
// written to a new file beside it, synced, renamed over it, the directory
// synced.
void Floor(benchmark::State& state) {
  const std::string dir = CopyOfNodeFile("floor");
  const std::string file = NodeFileIn(dir), fresh = file + ".new";
  struct stat st;
  stat(file.c_str(), &st);
  std::unique_ptr<char[]> bytes(new char[st.st_size]);
  for (auto _ : state) {
    const int in = open(file.c_str(), O_RDONLY);
    ssize_t got = 0;
    for (ssize_t n; got < st.st_size && (n = read(in, bytes.get() + got, st.st_size - got)) > 0;) {
      got += n;
    }
    close(in);
    const int out = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (write(out, bytes.get(), got) != got || fsync(out) != 0 || close(out) != 0 ||
        rename(fresh.c_str(), file.c_str()) != 0) {
      state.SkipWithError("the floor failed");
      break;
    }
    const int directory = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    fsync(directory);
    close(directory);
  }
}

void SetTool(benchmark::State& state) {
  Tool(state, {"-C", CopyOfNodeFile("set"), "set", MiddleId(), "changed data"});
}

// Streams each line, as the tool does, but neither syncs nor checks.
void SetSed(benchmark::State& state) {
  const std::string dir = CopyOfNodeFile("sed");
  Other(state, {"sed", "-i", "s/^" + MiddleId() + "=.*/" + MiddleId() + "=changed data\r/",
                NodeFileIn(dir)});
}

void CheckTool(benchmark::State& state) { Tool(state, {"-C", NodeFileDir(kLines), "check"}); }

void CheckSort(benchmark::State& state) {
  setenv("LC_ALL", "C", 1);
  Other(state, {"sort", "-c", NodeFileIn(NodeFileDir(kLines))});
}

void GetTool(benchmark::State& state) {
  Tool(state, {"-C", NodeFileDir(kLines), "get", MiddleId()});
}

void GetGrep(benchmark::State& state) {
  Other(state, {"grep", "-m1", "^" + MiddleId() + "=", NodeFileIn(NodeFileDir(kLines))});
}

void ExportTool(benchmark::State& state) {
  const std::string target = NodeFileIn(NewDirectory("export"));
  Tool(state, {"-C", NodeFileDir(kLines), "export", target});
}

// The file of state.range(0) lines: in key order for range(1) 0, shuffled
// for 1.
const std::string& SourceDir(const benchmark::State& state) {
  const auto count = static_cast<std::size_t>(state.range(0));
  return state.range(1) == 0 ? NodeFileDir(count) : ShuffledFileDir(count);
}

// "ornavel -C DIR --quiet import FILE" of the node file in source into an
// empty directory.
void Import(benchmark::State& state, const std::string& source_dir) {
  const std::string source = NodeFileIn(source_dir);
  const std::string dir = NewDirectory("import");
  for (auto _ : state) {
    state.PauseTiming();
    std::remove(NodeFileIn(dir).c_str());
    state.ResumeTiming();
    if (!Run({ORNAVEL_TOOL, "-C", dir, "--quiet", "import", source})) {
      state.SkipWithError("the tool's import failed");
      break;
    }
  }
}

void ImportTool(benchmark::State& state) { Import(state, SourceDir(state)); }

void ImportLoadNodes(benchmark::State& state) {
  const std::string& dir = SourceDir(state);
  Ornavel::Clean();
  for (auto _ : state) {
    Ornavel::OpenCreate(dir.c_str());  // into the empty table
    Ornavel::Clean();
  }
}

// The shuffled file's import against that of the same lines sorted.
void ImportShuffled(benchmark::State& state) { Import(state, ShuffledFileDir(kLines)); }
void ImportSorted(benchmark::State& state) { Import(state, NodeFileDir(kLines)); }

#define TOOL_CASE(name, function) \
  BENCHMARK(function)->Name(name)->Unit(benchmark::kMillisecond)->UseRealTime()

TOOL_CASE("set one entry:library/1000000", SetTool);
TOOL_CASE("set one entry:sed -i/1000000", SetSed);
TOOL_CASE("set one entry:floor/1000000", Floor);
TOOL_CASE("check:library/1000000", CheckTool);
TOOL_CASE("check:sort -c/1000000", CheckSort);
TOOL_CASE("get one entry:library/1000000", GetTool);
TOOL_CASE("get one entry:grep -m1/1000000", GetGrep);
TOOL_CASE("export to a file:library/1000000", ExportTool);
TOOL_CASE("export to a file:floor/1000000", Floor);
BENCHMARK(ImportTool)->Name("import:library")->Args({1000000, 0})->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ImportLoadNodes)->Name("import:LoadNodes")->Args({1000000, 0})->Args({1000000, 1})
    ->Unit(benchmark::kMillisecond)->UseRealTime();
TOOL_CASE("import shuffled:library/1000000", ImportShuffled);
TOOL_CASE("import shuffled:the same file sorted/1000000", ImportSorted);

}  // namespace
}  // namespace ornavel_bench

#endif

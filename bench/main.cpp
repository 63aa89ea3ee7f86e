// Runs every case and prints one table: the library's time, the time of what
// it is compared with, and their ratio. Then the peak memory of a loaded
// table of a million entries, each side measured in a fresh process, and
// the peak memory of the ornavel tool's "set" on that file against sed -i.
//
//   ornavel_bench [--benchmark_filter=REGEX]   (a filter leaves out the peak memory)
//   ornavel_bench --peak-memory library|std::map   (one side, for the table)
//   ornavel_bench --peak-memory-of PROGRAM ARGS...   (one side, for the table)

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "data.h"
#include "ornavel.h"

namespace ornavel_bench {
namespace {

constexpr std::size_t kMemoryEntries = 1000000;

// Benchmarks are named "CASE:SIDE/ARGS"; SIDE "library" is ours.
struct Result {
  std::string name;  // CASE/ARGS
  std::string side;
  double ns;
};

class TableReporter : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context&) override { return true; }

  // With repetitions, only the median of each case counts.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "median") continue;
      if (!aggregate && run.repetitions > 1) continue;
      std::string full = run.benchmark_name();
      if (aggregate) full.resize(full.size() - std::strlen("_median"));
      if (const std::size_t real = full.rfind("/real_time"); real != std::string::npos) {
        full.erase(real, std::strlen("/real_time"));
      }
      const std::size_t colon = full.find(':'), slash = full.find('/', colon);
      const double ns =
          run.GetAdjustedRealTime() * 1e9 / benchmark::GetTimeUnitMultiplier(run.time_unit);
      results_.push_back(
          {full.substr(0, colon) + (slash == std::string::npos ? "" : full.substr(slash)),
           full.substr(colon + 1, slash - colon - 1), ns});
      std::fprintf(stderr, ".");
    }
  }

  void Print() {
    // In the order of the cases, then by size, whatever order they ran in.
    std::stable_sort(results_.begin(), results_.end(), [](const Result& a, const Result& b) {
      const auto rank = [](const std::string& name) {
        const std::string order[] = {"load",          "store",           "set one entry",
                                     "check",         "get one entry",   "export to a file",
                                     "import",        "HasNode",         "GetNodeData",
                                     "AddNode",       "RemoveNode",      "GetStreamId",
                                     "CreateGuid"};
        for (std::size_t i = 0; i < std::size(order); ++i) {
          if (name.compare(0, order[i].size(), order[i]) == 0) return i;
        }
        return std::size(order);
      };
      const auto args = [](const std::string& name) {
        std::vector<long> numbers;
        for (std::size_t at = name.find('/'); at != std::string::npos;
             at = name.find('/', at + 1)) {
          numbers.push_back(std::strtol(name.c_str() + at + 1, nullptr, 10));
        }
        return numbers;
      };
      if (rank(a.name) != rank(b.name)) return rank(a.name) < rank(b.name);
      return args(a.name) < args(b.name);
    });
    std::printf("\n%-44s %12s %12s %-20s %7s\n", "case", "library", "comparison", "compared with",
                "ratio");
    for (const Result& ours : results_) {
      if (ours.side != "library") continue;
      for (const Result& other : results_) {
        if (other.name != ours.name || other.side == "library") continue;
        std::printf("%-44s %12s %12s %-20s %7.2f\n", ours.name.c_str(), Time(ours.ns).c_str(),
                    Time(other.ns).c_str(), other.side.c_str(), ours.ns / other.ns);
      }
    }
  }

 private:
  static std::string Time(double ns) {
    char text[32];
    if (ns < 1e3) {
      std::snprintf(text, sizeof text, "%.1f ns", ns);
    } else if (ns < 1e6) {
      std::snprintf(text, sizeof text, "%.2f us", ns / 1e3);
    } else {
      std::snprintf(text, sizeof text, "%.2f ms", ns / 1e6);
    }
    return text;
  }

  std::vector<Result> results_;
};

// This process's own peak resident memory (VmHWM). Not getrusage's peak,
// which also keeps the peak of the process that spawned it: a spawned child
// shares that process's memory until it runs its program.
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string field;
  long kib = 0;
  while (status >> field && field != "VmHWM:") status.ignore(1 << 20, '\n');
  status >> kib;
  return kib;
}

// One side's peak memory with a million entries loaded, in this process.
int MeasurePeakMemory(const std::string& side, const std::string& dir) {
  if (side == "library") {
    Ornavel::OpenCreate(dir.c_str());
  } else {
    // The same strings in a std::map, read line by line so that nothing else
    // is held.
    static std::map<std::string, std::string> table;
    std::ifstream in(NodeFileIn(dir), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      line.pop_back();  // the CR
      const std::size_t eq = line.find('=');
      table.emplace_hint(table.end(), line.substr(0, eq), line.substr(eq + 1));
    }
  }
  std::printf("%ld\n", PeakKiB());
  return 0;
}

long PeakMemoryOf(const char* self, const std::string& side, const std::string& dir) {
  const std::string command = std::string(self) + " --peak-memory '" + side + "' '" + dir + "'";
  FILE* child = popen(command.c_str(), "r");
  long kib = 0;
  if (child == nullptr || std::fscanf(child, "%ld", &kib) != 1) kib = 0;
  if (child != nullptr) pclose(child);
  return kib;
}

#ifdef ORNAVEL_TOOL
// The peak memory of the program args name, run with args, printed. Run in
// a fresh process of this program, which is small, so that the forked
// child's peak is the program's own.
int MeasureProgramPeakMemory(char** args) {
  const pid_t child = fork();
  if (child == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) _exit(126);
    execvp(args[0], args);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) != child || status != 0) return 1;
  std::printf("%ld\n", usage.ru_maxrss);
  return 0;
}

long ProgramPeakMemory(const char* self, const std::string& command) {
  FILE* child = popen((std::string(self) + " --peak-memory-of " + command).c_str(), "r");
  long kib = 0;
  if (child == nullptr || std::fscanf(child, "%ld", &kib) != 1) kib = 0;
  if (child != nullptr) pclose(child);
  return kib;
}

// set changes the file, so each works on a copy of it: the tool's change of
// one entry, against sed -i of the same line, which streams it too.
void PrintToolPeakMemory(const char* self, const std::string& dir) {
  char copy[] = "/tmp/ornavel-bench-XXXXXX";
  if (mkdtemp(copy) == nullptr) return;
  const std::string file = NodeFileIn(copy);
  {
    std::ifstream in(NodeFileIn(dir), std::ios::binary);
    std::ofstream out(file, std::ios::binary);
    out << in.rdbuf();
  }
  const std::string id = Pairs(kMemoryEntries)[kMemoryEntries / 2].id;
  const long set =
      ProgramPeakMemory(self, std::string(ORNAVEL_TOOL) + " -C '" + copy + "' set " + id + " v");
  const long sed =
      ProgramPeakMemory(self, "sed -i 's/^" + id + "=.*/" + id + "=v\r/' '" + file + "'");
  std::printf("%-44s %9ld MiB %9ld MiB %-20s %7.2f\n", "peak memory, tool set on 1000000 entries",
              set / 1024, sed / 1024, "sed -i", sed > 0 ? double(set) / sed : 0.0);
  std::remove(file.c_str());
  rmdir(copy);
}
#endif

}  // namespace
}  // namespace ornavel_bench

int main(int argc, char** argv) {
  using namespace ornavel_bench;
  if (argc == 4 && std::strcmp(argv[1], "--peak-memory") == 0) {
    return MeasurePeakMemory(argv[2], argv[3]);
  }
#ifdef ORNAVEL_TOOL
  if (argc > 2 && std::strcmp(argv[1], "--peak-memory-of") == 0) {
    return MeasureProgramPeakMemory(argv + 2);
  }
#endif
  // A filter picks cases; the peak memory is measured only with none.
  bool filtered = false;
  for (int i = 1; i < argc; ++i) {
    filtered = filtered || std::strncmp(argv[i], "--benchmark_filter=", 19) == 0;
  }
  benchmark::Initialize(&argc, argv);
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.Print();
  if (filtered) {
    benchmark::Shutdown();
    return 0;
  }

  const std::string& dir = NodeFileDir(kMemoryEntries);
  const long ours = PeakMemoryOf(argv[0], "library", dir);
  const long map = PeakMemoryOf(argv[0], "std::map", dir);
  std::printf("%-44s %9ld MiB %9ld MiB %-20s %7.2f\n", "peak memory, 1000000 entries loaded",
              ours / 1024, map / 1024, "std::map", map > 0 ? double(ours) / map : 0.0);
#ifdef ORNAVEL_TOOL
  PrintToolPeakMemory(argv[0], dir);
#endif
  benchmark::Shutdown();
  return 0;
}

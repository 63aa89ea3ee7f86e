// Loading and storing the node file, against the limit of the machine and
// against inih.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ini.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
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

// The system calls that Store makes, around pieces that make_pieces hands
// to write: the file looked up, the directory opened, the old file opened
// to learn that it may be read and written, a new file beside it with the
// old mode, the writes, a request to start writeback after each MiB, fsync,
// rename and the directory's fsync.
template <typename MakePieces>
void StoreCalls(const std::string& dir, MakePieces&& make_pieces) {
  const std::string path = NodeFileIn(dir);
  struct stat st;
  ::lstat(path.c_str(), &st);
  const int dir_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int old_fd = ::openat(dir_fd, "dispid.dat", O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  const int fd = ::openat(dir_fd, ".dispid.dat.bench",
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 0777);
  ::fchmod(fd, st.st_mode & 07777);
  off_t written = 0, sent = 0;
  make_pieces([&](const char* data, std::size_t size) {
    benchmark::DoNotOptimize(::write(fd, data, size));
    written += static_cast<off_t>(size);
    if (written - sent >= (1 << 20)) {
      ::sync_file_range(fd, sent, written - sent, SYNC_FILE_RANGE_WRITE);
      sent = written;
    }
  });
  ::fsync(fd);
  ::close(fd);
  ::renameat(dir_fd, ".dispid.dat.bench", dir_fd, "dispid.dat");
  ::fsync(dir_fd);
  ::close(old_fd);
  ::close(dir_fd);
}

constexpr std::size_t kPiece = 512 * 1024;  // what Store's pieces come to, at most

// Store's system calls on the same bytes made beforehand, in the pieces
// Store writes: what is left when the table need not be walked.
void StoreSyscalls(benchmark::State& state) {
  const std::string bytes = ReadWhole(NodeFileIn(NodeFileDir(state.range(0))));
  const std::string dir = NewDirectory("store-syscalls-" + std::to_string(state.range(0)));
  std::fclose(std::fopen(NodeFileIn(dir).c_str(), "w"));
  for (auto _ : state) {
    StoreCalls(dir, [&](const auto& write) {
      for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        write(bytes.data() + at, std::min(kPiece, bytes.size() - at));
      }
    });
  }
}

// The least any Store of such a table must do: walk a map of the same pairs,
// built in the same order as a load builds the library's, copy each line
// with a look for line breaks into the same pieces, and make the same calls.
void StoreWalkFloor(benchmark::State& state) {
  // Built once for each size, as the library's table is loaded once: a map
  // built anew for each run would lie scattered in the memory of the last.
  static std::map<long, std::map<std::string, std::string>> tables;
  std::map<std::string, std::string>& table = tables[state.range(0)];
  if (table.empty()) {
    for (const Pair& pair : Pairs(state.range(0))) {
      table.emplace_hint(table.end(), pair.id, pair.data);
    }
  }
  const std::string dir = NewDirectory("store-walk-" + std::to_string(state.range(0)));
  std::fclose(std::fopen(NodeFileIn(dir).c_str(), "w"));
  for (auto _ : state) {
    // Made and let go each time, as Store's own piece is.
    const std::unique_ptr<char[]> piece_memory(new char[kPiece]);
    const std::string_view piece(piece_memory.get(), kPiece);
    StoreCalls(dir, [&](const auto& write) {
      char* out = piece_memory.get();
      for (const auto& [id, data] : table) {
        if (static_cast<std::size_t>(out - piece.data()) + id.size() + data.size() + 3 > kPiece) {
          write(piece.data(), out - piece.data());
          out = piece_memory.get();
        }
        char* const start = out;
        std::memcpy(out, id.data(), id.size());
        out[id.size()] = '=';
        std::memcpy(out + id.size() + 1, data.data(), data.size());
        out += id.size() + 1 + data.size();
        benchmark::DoNotOptimize(std::memchr(start, '\n', out - start));
        *out++ = '\r';
        *out++ = '\n';
      }
      write(piece.data(), out - piece.data());
    });
  }
}

#define SIZES ->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)
BENCHMARK(LoadLibrary)->Name("load:library") SIZES;
BENCHMARK(LoadLimit)->Name("load:limit") SIZES;
BENCHMARK(LoadInih)->Name("load:inih") SIZES;
BENCHMARK(StoreLibrary)->Name("store:library") SIZES;
BENCHMARK(StoreLimit)->Name("store:limit") SIZES;
BENCHMARK(StoreSyscalls)->Name("store:same calls") SIZES;
BENCHMARK(StoreWalkFloor)->Name("store:walk floor") SIZES;
#undef SIZES

}  // namespace
}  // namespace ornavel_bench

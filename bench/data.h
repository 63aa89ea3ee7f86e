// The data every benchmark case runs on, made once per size.

#ifndef ORNAVEL_BENCH_DATA_H_
#define ORNAVEL_BENCH_DATA_H_

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace ornavel_bench {

struct Pair {
  std::string id;    // like a GUID identifier
  std::string data;  // 10 to 60 characters
};

// count pairs in key order, the same on every call.
const std::vector<Pair>& Pairs(std::size_t count);

// A directory whose node file, written by Store, holds Pairs(count).
const std::string& NodeFileDir(std::size_t count);

// A directory whose node file holds the lines of Pairs(count) in a random
// order, the same on every call.
const std::string& ShuffledFileDir(std::size_t count);

// The node file's path in a directory.
std::string NodeFileIn(const std::string& dir);

// Identifiers of Pairs(count) in a random order, for lookups.
const std::vector<std::string>& RandomIds(std::size_t count);

// Makes the library's table hold exactly Pairs(count) (and empties the
// stream lists).
void LoadLibraryTable(std::size_t count);

// A new empty directory.
std::string NewDirectory(const std::string& name);

}  // namespace ornavel_bench

#endif  // ORNAVEL_BENCH_DATA_H_

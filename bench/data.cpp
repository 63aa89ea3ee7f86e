/*
 * Produces the benchmark input: pseudo-random id and data pairs, and node files made from them.
 * Pairs is the source from which the other sets are drawn, and function-local static maps keep one
 * result per count, so repeated calls cost a lookup and the returned references stay valid while
 * other sizes are added. NodeFileDir writes its file through the library's own process-wide table,
 * so its first call for a count empties whatever that table held.
 */
#include "data.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>

#include "ornavel.h"

namespace ornavel_bench {

namespace fs = std::filesystem;

const std::vector<Pair>& Pairs(std::size_t count) {
  static std::map<std::size_t, std::vector<Pair>> made;
  auto [it, fresh] = made.try_emplace(count);
  if (!fresh) return it->second;
  std::mt19937_64 random(count);
  std::map<std::string, std::string> unique;
  // A repeated id leaves the size unchanged and is simply drawn again; the map also puts the pairs
  // in key order.
  while (unique.size() < count) {
    const unsigned long long high = random(), low = random();
    char id[40];
    // The mask and 0x8000 keep the fourth group between 8000 and BFFF: top bits FFFF become 3FFF,
    // then BFFF.
    std::snprintf(id, sizeof id, "%08llX-%04llX-4%03llX-%04llX-%012llX", high >> 32,
                  (high >> 16) & 0xFFFF, high & 0xFFF, 0x8000 | (low >> 48 & 0x3FFF),
                  low & 0xFFFFFFFFFFFFull);
    std::string data(10 + random() % 51, ' ');
    for (char& c : data) c = static_cast<char>('a' + random() % 26);
    unique.emplace(id, std::move(data));
  }
  for (auto& [id, data] : unique) it->second.push_back({id, data});
  return it->second;
}

std::string NewDirectory(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("ornavel-bench-" + name);
  // Files left by an earlier run would otherwise be merged by OpenCreate.
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir.string();
}

std::string NodeFileIn(const std::string& dir) { return (fs::path(dir) / "dispid.dat").string(); }

const std::string& NodeFileDir(std::size_t count) {
  static std::map<std::size_t, std::string> made;
  auto [it, fresh] = made.try_emplace(count);
  if (fresh) {
    it->second = NewDirectory("load-" + std::to_string(count));
    Ornavel::Clean();
    for (const Pair& pair : Pairs(count)) Ornavel::AddNode(pair.id.c_str(), pair.data.c_str());
    // The directory is still empty, so this only sets the path; Close then writes the table there
    // and empties it.
    Ornavel::OpenCreate(it->second.c_str());
    Ornavel::Close();
  }
  return it->second;
}

const std::string& ShuffledFileDir(std::size_t count) {
  static std::map<std::size_t, std::string> made;
  auto [it, fresh] = made.try_emplace(count);
  if (fresh) {
    it->second = NewDirectory("shuffled-" + std::to_string(count));
    std::vector<const Pair*> lines;
    for (const Pair& pair : Pairs(count)) lines.push_back(&pair);
    std::shuffle(lines.begin(), lines.end(), std::mt19937(11));
    FILE* file = std::fopen(NodeFileIn(it->second).c_str(), "wb");
    for (const Pair* pair : lines) std::fprintf(file, "%s=%s\r\n", pair->id.c_str(), pair->data.c_str());
    std::fclose(file);
  }
  return it->second;
}

const std::vector<std::string>& RandomIds(std::size_t count) {
  static std::map<std::size_t, std::vector<std::string>> made;
  auto [it, fresh] = made.try_emplace(count);
  if (fresh) {
    for (const Pair& pair : Pairs(count)) it->second.push_back(pair.id);
    std::shuffle(it->second.begin(), it->second.end(), std::mt19937(7));
  }
  return it->second;
}

void LoadLibraryTable(std::size_t count) {
  Ornavel::Clean();
  // The library's path stays on this shared directory, so a case that stores must first call
  // OpenCreate on another.
  Ornavel::OpenCreate(NodeFileDir(count).c_str());
}

}  // namespace ornavel_bench

#include "commands.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <vector>

#include "demo.h"
#include "file/node_file.h"
#include "node_check.h"
#include "ornavel.h"
#include "platform/platform.h"

namespace ornavel::tool {
namespace {

namespace fs = std::filesystem;

int Fail(int status, const std::string& message) {
  std::cerr << "ornavel: " << message << "\n";
  return status;
}

bool ReadBytes(const std::string& path, std::string* bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  bytes->assign(std::istreambuf_iterator<char>(in), {});
  return true;
}

// The table as a host loads it; empty when there is no file.
NodeTable Load(const std::string& dir) {
  NodeTable table;
  ReadNodeFile(NodeFilePath(dir), table);
  return table;
}

// Why the node file could not carry text back unchanged, or "" if it can.
// Identifiers also split at "=".
std::string Uncarried(const std::string& text, const char* what, bool is_id) {
  const std::size_t at = text.find_first_of(is_id ? "=\n\x1a" : "\n\x1a");
  if (at == std::string::npos) return "";
  const std::string where = std::string(what) + " has ";
  const std::string position = " at position " + std::to_string(at + 1);
  switch (text[at]) {
    case '=':
      return where + "\"=\"" + position + ": the file would split the identifier there";
    case '\n':
      return where + "a line break (LF)" + position + ": the file would end the line there";
    default:
      return where + "a byte 0x1A" + position + ": the file would end there on loading";
  }
}

// Changes only a file that loads without loss, unless forced.
int Guard(const std::string& dir, bool force) {
  std::string bytes;
  if (force || !ReadBytes(NodeFilePath(dir), &bytes)) return kDone;
  if (!CheckNodeFile(bytes).Loses()) return kDone;
  return Fail(kNo, NodeFilePath(dir) +
                       " would lose data when loaded (see 'ornavel check'); "
                       "--force changes it anyway");
}

// Stores the library's table and confirms that the file now loads as
// expected: Store itself reports nothing.
int StoreAs(const std::string& dir, const NodeTable& expected) {
  Ornavel::Store();
  if (Load(dir) != expected) return Fail(kNo, "could not write " + NodeFilePath(dir));
  return kDone;
}

}  // namespace

int List(const std::string& dir) {
  for (const auto& [id, data] : Load(dir)) std::cout << id << '=' << data << '\n';
  return kDone;
}

int Get(const std::string& dir, const std::string& id) {
  const NodeTable table = Load(dir);
  const auto it = table.find(id);
  if (it == table.end()) return Fail(kNo, "no entry \"" + id + "\"");
  std::cout << it->second << '\n';
  return kDone;
}

int Find(const std::string& dir, const std::string& data) {
  Ornavel::OpenCreate(dir.c_str());
  // No identifier is longer than the file it came from.
  std::error_code error;
  const auto size = fs::file_size(NodeFilePath(dir), error);
  std::vector<char> id(error ? 1 : size + 1);
  if (!Ornavel::HasDisp(data.c_str(), id.data())) {
    return Fail(kNo, "no entry holds \"" + data + "\"");
  }
  std::cout << id.data() << '\n';
  return kDone;
}

int Set(const std::string& dir, const std::string& id, const std::string& data, bool force) {
  for (const std::string& why : {Uncarried(id, "the identifier", true),
                                 Uncarried(data, "the data", false)}) {
    if (!why.empty()) return Fail(kBadInput, why);
  }
  if (const int refused = Guard(dir, force)) return refused;
  NodeTable expected = Load(dir);
  expected[id] = data;
  Ornavel::OpenCreate(dir.c_str());
  Ornavel::AddNode(id.c_str(), data.c_str());
  return StoreAs(dir, expected);
}

int Remove(const std::string& dir, const std::string& id, bool force) {
  if (const int refused = Guard(dir, force)) return refused;
  NodeTable expected = Load(dir);
  if (expected.erase(id) == 0) return Fail(kNo, "no entry \"" + id + "\"");
  Ornavel::OpenCreate(dir.c_str());
  std::string key = id;
  Ornavel::RemoveNode(key.data());
  return StoreAs(dir, expected);
}

int New(const std::string& dir, const std::string* parts, const std::string& data,
        bool force) {
  const bool composed = parts != nullptr && !parts[0].empty() && !parts[1].empty();
  std::string why = Uncarried(data, "the data", false);
  if (why.empty() && composed) why = Uncarried(parts[0] + "-" + parts[1], "the identifier", true);
  if (!why.empty()) return Fail(kBadInput, why);
  if (const int refused = Guard(dir, force)) return refused;

  NodeTable expected = Load(dir);
  Ornavel::OpenCreate(dir.c_str());
  std::string node_data = data;
  std::vector<char> id(composed ? parts[0].size() + parts[1].size() + 2 : 37);
  int made;
  if (parts != nullptr) {
    std::string first = parts[0], second = parts[1];
    made = Ornavel::CreateStreamGuid(first.data(), second.data(), node_data.data(), id.data());
  } else {
    made = Ornavel::CreateGuid(node_data.data(), id.data());
  }
  if (!made) return Fail(kNo, "the system made no GUID");
  expected[id.data()] = data;
  if (const int failed = StoreAs(dir, expected)) return failed;
  std::cout << id.data() << '\n';
  return kDone;
}

int Slot(const std::string& name) {
  if (Ornavel::IsInStreamScrollSlot(name.c_str())) {
    std::cout << "\"" << name << "\" is an inlet slot name\n";
  } else if (Ornavel::IsOutStreamScrollSlot(name.c_str())) {
    std::cout << "\"" << name << "\" is an outlet slot name\n";
  } else {
    std::cout << "\"" << name << "\" is neither an inlet nor an outlet slot name\n";
    return kNo;
  }
  return kDone;
}

int Check(const std::string& dir) {
  const std::string path = NodeFilePath(dir);
  std::string bytes;
  if (!ReadBytes(path, &bytes)) {
    std::cout << path << ": no file; a host starts with an empty table\n";
    return kDone;
  }
  const CheckReport report = CheckNodeFile(bytes);
  for (const Finding& finding : report.findings) {
    std::cout << path << ":" << finding.line << ": " << finding.message << "\n";
  }
  const bool loses = report.Loses();
  std::cout << path << ": " << report.entries << (report.entries == 1 ? " entry" : " entries")
            << (loses ? "; a host would lose data loading it" : "; loads without loss")
            << "\n";
  return loses ? kNo : kDone;
}

int Demo(const std::string* dir) {
  std::string directory;
  if (dir != nullptr) {
    directory = *dir;
  } else {
    std::random_device random;
    fs::path made;
    do {
      made = fs::temp_directory_path() / ("ornavel-demo-" + std::to_string(random()));
    } while (!fs::create_directory(made));
    directory = made.string();
    std::cout << "working in the new directory " << directory << "\n\n";
  }
  RunDemo(directory, std::cout);
  return kDone;
}

}  // namespace ornavel::tool

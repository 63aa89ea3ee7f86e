// Reading and writing the node file "dispid.dat" as a whole.

#ifndef ORNAVEL_FILE_NODE_FILE_H_
#define ORNAVEL_FILE_NODE_FILE_H_

#include <string>
#include <string_view>

#include "file/node_format.h"

namespace ornavel {

inline constexpr char kNodeFileName[] = "dispid.dat";

// The node file's path: the directory exactly as given, the platform's
// separator and the file name; nothing is trimmed or made absolute.
std::string NodeFilePath(std::string_view directory);

// Merges the file at path into table. False, with table unchanged, if the
// file cannot be opened.
bool ReadNodeFile(const std::string& path, NodeTable& table);

// Replaces the file at path with the table. False if it was not written.
bool WriteNodeFile(const std::string& path, const NodeTable& table);

}  // namespace ornavel

#endif  // ORNAVEL_FILE_NODE_FILE_H_

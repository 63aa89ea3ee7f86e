// The node file as the tool reads and writes it: the library's own reader
// and writer, with every error named that a host is never told of.

#ifndef ORNAVEL_TOOLS_NODE_IO_H_
#define ORNAVEL_TOOLS_NODE_IO_H_

#include <cstdio>
#include <string>

#include "file/node_format.h"

namespace ornavel::tool {

// The whole content of the file at path into bytes. False if there is no
// file; throws Failure if there is one that cannot be read.
bool ReadBytes(const std::string& path, std::string* bytes);

// The whole of stream (named name in messages) into bytes, unchanged.
std::string ReadStream(std::FILE* stream, const std::string& name);

// Merges the file at path into table, as a host loads it, block by block.
// False if there is no file; throws Failure if there is one that cannot be
// read.
bool LoadTable(const std::string& path, NodeTable& table);

// Writes table to the file at path as Store does, and confirms that the file
// now loads as exactly that table. Throws Failure if not.
void SaveTable(const std::string& path, const NodeTable& table);

// Whether path is to be written straight through rather than replaced:
// what is there but is no regular file (a device, a FIFO, a socket, a
// terminal), and what lies under /dev or /proc, as /dev/stdout does,
// whatever it leads to.
bool IsStream(const std::string& path);

// Writes table to path as Store formats it, in one pass, with no file put
// in its place and nothing read back. Throws Failure if a write fails.
void StreamTable(const std::string& path, const NodeTable& table);

}  // namespace ornavel::tool

#endif  // ORNAVEL_TOOLS_NODE_IO_H_

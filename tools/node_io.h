// The node file as the tool reads and writes it: the library's own reader
// and writer, with every error named that a host is never told of.

#ifndef ORNAVEL_TOOLS_NODE_IO_H_
#define ORNAVEL_TOOLS_NODE_IO_H_

#include <string>

#include "file/node_format.h"
#include "file/save.h"
#include "node_check.h"
#include "platform/platform.h"

namespace ornavel::tool {

class Progress;

// "-" names standard input for reading, standard output for writing.
inline constexpr char kStandardStream[] = "-";

// The path of name in dir: joined by the platform's separator, or by none
// where dir ends in one already (a root: "/", "\\", "C:\\"), so that a
// root's file is never spelled with two, which on Windows names a server.
std::string PathInDirectory(const std::string& dir, const std::string& name);

// What a load found.
struct Loaded {
  bool found = false;               // false: there is no file
  platform::FileIdentity identity;  // of the file read; none for standard input
  CheckReport report;               // where checked
};

// Merges the node file at path (standard input for "-") into table, as a
// host loads it, reading it once, block by block. With check (and an empty
// table), finds what a host would lose or misread on the way. Counts lines
// read to progress, where there is one. No file: found is false. Throws
// Failure if there is one that cannot be read.
Loaded LoadTable(const std::string& path, NodeTable& table, bool check, Progress* progress);

// Writes table to the file at path as Store does. With expected, the file is
// replaced only while it is still the one that was read. Throws Failure if
// the new content is not on disk: not written, the file changed since it was
// read, or replaced but its new name possibly not durable yet.
void SaveTable(const std::string& path, const NodeTable& table,
               const platform::FileIdentity* expected = nullptr);

// The same for the bytes of source. What source throws, it throws, having
// written nothing.
void SaveStream(const std::string& path, const ByteSource& source,
                const platform::FileIdentity* expected = nullptr);

// The words for what this run saved, for a failure that comes after it:
// "; nothing was changed" where nothing was saved yet, else ", after PATH
// was saved" (the path of the last save that succeeded).
std::string SavedWords();

// Whether path is to be written straight through rather than replaced:
// what is there but is no regular file (a device, a FIFO, a socket, a
// terminal), and what lies under /dev or /proc, as /dev/stdout does,
// whatever it leads to; on Windows a device name, whatever follows a dot.
bool IsStream(const std::string& path);

// Writes table to path as Store formats it, in one pass, with no file put
// in its place. Throws Failure if a write fails.
void StreamTable(const std::string& path, const NodeTable& table);

}  // namespace ornavel::tool

#endif  // ORNAVEL_TOOLS_NODE_IO_H_

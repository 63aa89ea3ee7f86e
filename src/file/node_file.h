// Reading and writing the node file "dispid.dat" as a whole, in its disk
// encoding: the one reader and the one writer of the library and its tool.

#ifndef ORNAVEL_FILE_NODE_FILE_H_
#define ORNAVEL_FILE_NODE_FILE_H_

#include <functional>
#include <string>
#include <string_view>

#include "file/node_format.h"
#include "file/save.h"
#include "file/text_mode.h"
#include "platform/platform.h"

namespace ornavel {

inline constexpr char kNodeFileName[] = "dispid.dat";

// What a failed step was doing, in a few words: "rename", "write"...
const char* StepName(platform::Step step);

// "REASON (STEP)" for a failed status, the reason in the system's words;
// for a step that failed with no error of the system's, "could not STEP".
std::string Describe(const platform::Status& status);

// The path of name in directory: the directory exactly as given, the
// platform's separator and the name; nothing is trimmed or made absolute.
std::string PathIn(std::string_view directory, std::string_view name);

// The node file's path in directory.
std::string NodeFilePath(std::string_view directory);

// Reads a node file's bytes as they arrive, block by block: decodes them as
// the disk encoding says and merges their lines into a table, each told to
// observer where there is one.
class NodeFileReader {
 public:
  explicit NodeFileReader(NodeTable& table, NodeTextMerger::LineObserver* observer = nullptr)
      : merger_(table, observer) {}

  // Takes the next block, which it changes in place. False once a byte 0x1A
  // has ended the input: what follows is not read.
  bool Take(char* block, std::size_t size);
  // The end of the input.
  void Finish();

 private:
  DiskTextDecoder decoder_;
  NodeTextMerger merger_;
};

// Merges the file at path into table. Not ok if the file could not be read
// to its end; the entries of the lines read before the failure are in the
// table all the same.
platform::Status ReadNodeFile(const std::string& path, NodeTable& table,
                        platform::FileIdentity* identity = nullptr);

// Replaces the content of the file at path with the table's lines, with CR
// LF line breaks, as SaveBytes saves (see save.h), expected included.
SaveResult WriteNodeFile(const std::string& path, const NodeTable& table,
                         const platform::FileIdentity* expected = nullptr);

// What the tool and the library's diagnostics say of a failure, in one
// wording: "cannot read NAME: REASON (STEP)"; and for a failed save, "could
// not write PATH: REASON (STEP)", naming the refusal that sent it in place
// where one did, and then what it left (WhatIsLeft); or that PATH holds the
// new content where only the rename's sync failed.
std::string ReadFailure(const std::string& name, const platform::Status& status);
std::string SaveFailure(const std::string& path, const SaveResult& result);

// What a failed save left at path, in words ("the old file is kept", "no
// file was made", ...), and the file left beside it where there is one.
std::string WhatIsLeft(const std::string& path, const SaveResult& result);

// The file that a save left beside path, and what it holds: "X is left
// beside it, holding ..."; "" where none is left.
std::string BesideWords(const std::string& path, const SaveResult& result);

}  // namespace ornavel

#endif  // ORNAVEL_FILE_NODE_FILE_H_

// SPDX-License-Identifier: MIT
// ornavel: a process-wide table of node identifiers and their data, saved as
// "dispid.dat" in a directory the host names, with two ordered stream lists.
//
// Every member is static and works on one shared state. Nothing is locked:
// the host calls the library from one thread at a time.

#ifndef ORNAVEL_H_
#define ORNAVEL_H_

#include <list>
#include <map>
#include <string>

#if defined(ORNAVEL_STATIC)
#define ORNAVEL_EXPORT
#elif defined(_WIN32)
#if defined(ORNAVEL_BUILDING)
#define ORNAVEL_EXPORT __declspec(dllexport)
#else
#define ORNAVEL_EXPORT __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define ORNAVEL_EXPORT __attribute__((visibility("default")))
#else
#define ORNAVEL_EXPORT
#endif

// One element of a stream list: a node identifier and the node data that the
// table held for it when it was assigned.
struct Node {
  Node(const std::string& nodeId, const std::string& nodeData)
      : id(nodeId), data(nodeData) {}

  std::string id;
  std::string data;
};

// Conventions of every member:
// - Strings in are NUL-terminated; what the library keeps, it copies, so the
//   caller may reuse its text as soon as a call returns.
// - A result of 1 means success or found, 0 otherwise. A caller buffer is
//   written only when the result is 1, and only GetNodeData bounds what it
//   writes: the caller provides the room each member states.
// - Failures of the node file are silent.
// - Store, Close, Clean, RemoveStreamList, HasDisp, GetStreamId and the slot
//   name tests never throw. The other members allocate, and throw
//   std::bad_alloc (or std::length_error) when memory runs out; what they
//   had entered by then stays, and nothing else changes. On Windows only
//   a host built with the DLL's own GNU toolchain can catch it; to a host
//   built with MSVC it is a foreign exception, which ends it.
class ORNAVEL_EXPORT Ornavel {
 public:
  // Empties the node table; the stream lists and the node file's path stay.
  Ornavel();
  // Copying an object copies nothing; declared because the assignments below
  // would otherwise take the copy constructor away.
  Ornavel(const Ornavel&) = default;
  // Both assignments change nothing.
  Ornavel& operator=(Ornavel&&);
  Ornavel& operator=(const Ornavel&);

  // Node table. Identifiers are compared byte for byte, letter case counting,
  // and the table is kept in that order.

  // Enters nodeId with a copy of nodeData, replacing any data it held.
  static void AddNode(const char* nodeId, const char* nodeData);
  // 1 if the table has an entry for nodeId.
  static int HasNode(const char* nodeId);
  // Copies the data of nodeId into nodeDataOut, which must hold 256 bytes:
  // data longer than 255 characters is cut (the result is still 1).
  // 0 if there is no such entry.
  static int GetNodeData(const char* nodeId, char* nodeDataOut);
  // Writes the identifier of the first entry, in key order, whose data is
  // exactly nodeData. nodeIdOut must hold that identifier and its NUL.
  static int HasDisp(const char* nodeData, char* nodeIdOut);
  // Removes the entry for nodeId, if any. nodeId is not modified.
  static void RemoveNode(char* nodeId);
  // Empties the node table and both stream lists; the path stays.
  static void Clean();

  // Identifier creation. Each enters the new identifier with a copy of
  // nodeData, replacing the data of an entry that has it already.

  // Makes a GUID identifier: 36 characters, upper-case hexadecimal digits in
  // groups of 8-4-4-4-12 joined by hyphens. nodeIdOut must hold 37 bytes.
  // 0 if the system produced no GUID; then nothing is written or entered.
  static int CreateGuid(char* nodeData, char* nodeIdOut);
  // Makes the identifier "firstPart-secondPart"; nodeIdOut must hold both
  // parts, the hyphen and the NUL. When a part is empty, does what
  // CreateGuid does and returns its result.
  static int CreateStreamGuid(char* firstPart, char* secondPart,
                              char* nodeData, char* nodeIdOut);

  // Node file: "dispid.dat" in one directory, one "id=data" line per entry in
  // key order, each ending in CR LF.

  // Remembers directory, a path separator and "dispid.dat" as the file's
  // path, exactly as given, and merges the file into the table if it exists.
  // A null or empty directory changes nothing.
  static void OpenCreate(const char* directory);
  // Merges the file into the table: a line "id=data" sets or replaces the
  // entry for id, in file order; lines without "=" are skipped and a byte
  // 0x1A ends the input. Entries the file does not name remain.
  static void LoadNodes();
  // Writes the whole table to the file, replacing its content. A reader of
  // the file sees its old content or the new, never a mix; where the
  // directory takes no new file, or the file has other names (hard links),
  // it is written in place instead, which a failure midway can leave cut.
  // The file keeps its owner, group, mode and other attributes as far as
  // this process may give them. A file this process may not both read and
  // write is left as it is, and so is a file whose last load was cut by an
  // error (it is there but could not be read to its end), until a load
  // reads it whole. Reports nothing.
  static void Store();
  // Store, then empties the table, whether or not the file was written.
  static void Close();

  // Stream slots. Slot names and the node data looked up by GetStreamId are
  // compared without regard to the letter case of A to Z.

  // 1 if slotName is one of the inlet slot names ("INLET STREAM", ...).
  static int IsInStreamScrollSlot(const char* slotName);
  // 1 if slotName is one of the outlet slot names ("OUTLET STREAM", ...).
  static int IsOutStreamScrollSlot(const char* slotName);
  // Appends nodeId, with the data GetNodeData gives for it now (empty if it
  // has no entry), to the inlet list (direction 2) or the outlet list (1).
  // Any other direction appends nothing.
  static void AssignStream(const char* nodeId, int direction);
  // Writes the identifier of the node at position (from 0) of the list that
  // slotName selects, if that node's data equals nodeData. nodeIdOut must
  // hold that identifier and its NUL. No other position is looked at.
  static int GetStreamId(const char* slotName, int position,
                         const char* nodeData, char* nodeIdOut);
  // Empties both stream lists; the node table stays.
  static void RemoveStreamList();

 private:
  // What GetStreamId does once a list is selected, on a copy of that list.
  static int GetNodeId(std::list<Node> streamList, int position,
                       const char* nodeData, char* nodeIdOut);

  static std::string _fpath;
  static std::list<Node> _inlist;
  static std::map<std::string, std::string> _mapper;
  static std::list<Node> _outlist;
};

#endif  // ORNAVEL_H_

// A host built for the MSVC x64 ABI, as an MSVC-built program would be: it
// includes ornavel.h, links ornavel.lib, and calls every public member by the
// names MSVC gives them. Each result and output buffer is checked, and so is
// the node file it leaves.

#include <ornavel.h>

#include "host_support.h"

void* operator new(Size, void* place) noexcept { return place; }

namespace {

using host::Same;

// Built apart so that the compiler cannot see through it: clang makes the
// constructor call a tail call, so the result is whatever the constructor
// leaves in RAX. An MSVC constructor must leave the object there.
__attribute__((noinline)) Ornavel* Construct(void* place) { return new (place) Ornavel; }

void ChecksObjects() {
  Ornavel::AddNode("kept", "1");
  alignas(8) unsigned char place[8];
  HOST_CHECK(Construct(place) == reinterpret_cast<Ornavel*>(place));
  HOST_CHECK(Ornavel::HasNode("kept") == 0);  // constructing empties the table

  Ornavel a, b;
  Ornavel::AddNode("kept", "1");
  Ornavel& copied = (a = b);
  HOST_CHECK(&copied == &a);
  Ornavel& moved = (a = static_cast<Ornavel&&>(b));
  HOST_CHECK(&moved == &a);
  HOST_CHECK(Ornavel::HasNode("kept") == 1);  // assignments change nothing
}

void ChecksTable() {
  Ornavel::Clean();
  Ornavel::AddNode("b", "2");
  Ornavel::AddNode("A", "1");
  Ornavel::AddNode("b", "Feed");
  HOST_CHECK(Ornavel::HasNode("b") == 1);
  HOST_CHECK(Ornavel::HasNode("B") == 0);

  char data[256];
  memset(data, 'x', sizeof data);
  HOST_CHECK(Ornavel::GetNodeData("b", data) == 1 && Same(data, "Feed"));
  HOST_CHECK(Ornavel::GetNodeData("none", data) == 0 && Same(data, "Feed"));
  char long_data[301];
  memset(long_data, 'd', 300);
  long_data[300] = '\0';
  Ornavel::AddNode("long", long_data);
  HOST_CHECK(Ornavel::GetNodeData("long", data) == 1 && host::Length(data) == 255);

  char id[64] = "untouched";
  HOST_CHECK(Ornavel::HasDisp("FEED", id) == 0 && Same(id, "untouched"));
  HOST_CHECK(Ornavel::HasDisp("Feed", id) == 1 && Same(id, "b"));

  char key[] = "long";
  Ornavel::RemoveNode(key);
  HOST_CHECK(Ornavel::HasNode("long") == 0 && Same(key, "long"));
}

bool IsGuidIdentifier(const char* id) {
  if (host::Length(id) != 36) return false;
  for (int i = 0; i < 36; ++i) {
    const char c = id[i];
    const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

void ChecksIdentifiers() {
  char product[] = "Product";
  char guid[37], other[37];
  HOST_CHECK(Ornavel::CreateGuid(product, guid) == 1 && IsGuidIdentifier(guid));
  HOST_CHECK(Ornavel::CreateGuid(product, other) == 1 && !Same(guid, other));
  char data[256];
  HOST_CHECK(Ornavel::GetNodeData(guid, data) == 1 && Same(data, "Product"));

  char first[] = "S1", second[] = "OUT", feed[] = "Feed", empty[] = "";
  char id[64];
  HOST_CHECK(Ornavel::CreateStreamGuid(first, second, feed, id) == 1 && Same(id, "S1-OUT"));
  HOST_CHECK(Ornavel::CreateStreamGuid(empty, second, feed, id) == 1 && IsGuidIdentifier(id));
  // Only S1-OUT stays, for the node file below.
  Ornavel::RemoveNode(id);
  Ornavel::RemoveNode(guid);
  Ornavel::RemoveNode(other);
  HOST_CHECK(Ornavel::HasNode(guid) == 0);
}

void ChecksStreams() {
  HOST_CHECK(Ornavel::IsInStreamScrollSlot("inlet stream") == 1);
  HOST_CHECK(Ornavel::IsInStreamScrollSlot("OUTLET STREAM") == 0);
  HOST_CHECK(Ornavel::IsOutStreamScrollSlot("cpstreamname") == 1);
  HOST_CHECK(Ornavel::IsOutStreamScrollSlot("INLET STREAM ") == 0);

  Ornavel::AssignStream("S1-OUT", 1);
  Ornavel::AssignStream("A", 2);
  Ornavel::AssignStream("A", 3);  // no such direction
  char id[64] = "untouched";
  HOST_CHECK(Ornavel::GetStreamId("outlet stream", 0, "FEED", id) == 1 && Same(id, "S1-OUT"));
  HOST_CHECK(Ornavel::GetStreamId("PROCESS STREAM", 0, "1", id) == 1 && Same(id, "A"));
  HOST_CHECK(Ornavel::GetStreamId("INLET STREAM", 1, "1", id) == 0);
  HOST_CHECK(Ornavel::GetStreamId("OUTLET STREAM", 0, "other", id) == 0 && Same(id, "A"));
  Ornavel::RemoveStreamList();
  HOST_CHECK(Ornavel::GetStreamId("OUTLET STREAM", 0, "Feed", id) == 0);
  HOST_CHECK(Ornavel::HasNode("S1-OUT") == 1);
}

void ChecksNodeFile() {
  char dir[300], path[320];
  HOST_CHECK(host::MakeTempDir(dir, "ornavel-msvc-host-"));
  path[0] = '\0';
  host::Append(path, dir);
  host::Append(path, "\\dispid.dat");
  const char before[] = "old=1\nb=replaced\n";  // lone LF line ends load too
  HOST_CHECK(host::WriteWhole(path, before, sizeof before - 1));

  Ornavel::OpenCreate(dir);
  char data[256];
  HOST_CHECK(Ornavel::GetNodeData("old", data) == 1 && Same(data, "1"));
  HOST_CHECK(Ornavel::GetNodeData("b", data) == 1 && Same(data, "replaced"));
  Ornavel::AddNode("b", "Feed");
  Ornavel::Store();

  static char bytes[4096];
  const char expected[] = "A=1\r\nS1-OUT=Feed\r\nb=Feed\r\nold=1\r\n";
  HOST_CHECK(host::ReadWhole(path, bytes, sizeof bytes) == sizeof expected - 1 &&
             Same(bytes, expected));

  Ornavel::Close();
  HOST_CHECK(Ornavel::HasNode("A") == 0);
  Ornavel::LoadNodes();
  HOST_CHECK(Ornavel::GetNodeData("S1-OUT", data) == 1 && Same(data, "Feed"));
  Ornavel::Clean();
  HOST_CHECK(Ornavel::HasNode("S1-OUT") == 0);
  Ornavel::Store();  // an empty table leaves an empty file
  HOST_CHECK(host::ReadWhole(path, bytes, sizeof bytes) == 0);

  DeleteFileA(path);
  RemoveDirectoryA(dir);
}

}  // namespace

void RunHost() {
  ChecksObjects();
  ChecksTable();
  ChecksIdentifiers();
  ChecksStreams();
  ChecksNodeFile();
  host::Finish("linked MSVC host");
}

/*
 * Plays a fixed script of library calls on one directory, echoing each call and its result to out,
 * then prints the raw node file. The calls take no handle, so the script depends on their order:
 * OpenCreate comes first, the entries made early on are looked up and assigned to slots later, and
 * Close comes before the file is read back. Found guards the result buffers, and Visible makes the
 * file's line ends readable.
 */
#include "demo.h"

#include <fstream>
#include <iterator>

#include "file/node_file.h"
#include "node_io.h"
#include "ornavel.h"
#include "system.h"

namespace ornavel::tool {
namespace {

// Bytes as text with CR and LF spelled out, so that line ends show.
std::string Visible(const std::string& bytes) {
  std::string shown;
  for (char c : bytes) {
    if (c == '\r') {
      shown += "\\r";
    } else if (c == '\n') {
      // The spelled-out LF is followed by a real one, so "a\r\n" shows as a\r\n and the next line
      // of the file starts on a new line.
      shown += "\\n\n";
    } else {
      shown += c;
    }
  }
  return shown;
}

// The buffer is read only when result is nonzero, so an unfilled one is never printed.
std::string Found(int result, const char* id) { return result ? id : "-"; }

}  // namespace

void RunDemo(const std::string& directory, std::ostream& out) {
  // The library puts a separator between the directory and the name, as its
  // hosts expect: a root's own is followed by "." ("C:\\."), so that it gets
  // no second one.
  const std::string given =
      !directory.empty() && IsSeparator(directory.back()) ? directory + "." : directory;
  Ornavel::OpenCreate(given.c_str());
  out << "OpenCreate(\"" << given << "\")\n";

  char first[] = "S1", second[] = "OUT", feed[] = "Feed";
  char id[64];
  int result = Ornavel::CreateStreamGuid(first, second, feed, id);
  out << "CreateStreamGuid(\"S1\", \"OUT\", \"Feed\") = " << result << ", id " << Found(result, id)
      << "\n";

  char product[] = "Product";
  char guid[37];
  result = Ornavel::CreateGuid(product, guid);
  out << "CreateGuid(\"Product\") = " << result << ", id " << Found(result, guid) << "\n";

  Ornavel::AddNode("N1", "Recycle");
  out << "AddNode(\"N1\", \"Recycle\")\n";
  out << "HasNode(\"S1-OUT\") = " << Ornavel::HasNode("S1-OUT") << "\n";
  char data[256];
  result = Ornavel::GetNodeData("N1", data);
  out << "GetNodeData(\"N1\") = " << result << ", data " << Found(result, data) << "\n";
  // Shared by the next three lookups; Found prints "-" for a failed one instead of the id left by
  // the call before.
  char found[64];
  result = Ornavel::HasDisp("Product", found);
  out << "HasDisp(\"Product\") = " << result << ", id " << Found(result, found) << "\n";

  Ornavel::AssignStream(id, 1);
  out << "AssignStream(\"" << id << "\", 1)\n";
  Ornavel::AssignStream("N1", 2);
  out << "AssignStream(\"N1\", 2)\n";
  result = Ornavel::GetStreamId("outlet stream", 0, "FEED", found);
  out << "GetStreamId(\"outlet stream\", 0, \"FEED\") = " << result << ", id "
      << Found(result, found) << "\n";
  result = Ornavel::GetStreamId("INLET STREAM", 0, "recycle", found);
  out << "GetStreamId(\"INLET STREAM\", 0, \"recycle\") = " << result << ", id "
      << Found(result, found) << "\n";

  char n1[] = "N1";
  Ornavel::RemoveNode(n1);
  out << "RemoveNode(\"N1\")\n";
  Ornavel::Close();
  out << "Close()\n\n";

  const std::string path = PathInDirectory(directory, kNodeFileName);
  // Binary, or Windows would turn CR LF into LF and Visible could not show the CR. A file that
  // does not open reads as empty, and only its path is printed.
  std::ifstream in(path, std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  out << path << ":\n" << Visible(bytes);
}

}  // namespace ornavel::tool

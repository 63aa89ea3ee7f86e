// A host's typical run against the library, each call printed with its result.
//
//   ornavel_host [DIRECTORY]
//
// Without a directory it works in a new temporary one and says where.

#include <ornavel.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

fs::path NewTemporaryDirectory() {
  std::random_device random;
  for (;;) {
    fs::path dir = fs::temp_directory_path() / ("ornavel-host-" + std::to_string(random()));
    if (fs::create_directory(dir)) return dir;
  }
}

// Shows bytes as text with CR and LF spelled out, so line ends are visible.
std::string Visible(const std::string& bytes) {
  std::string shown;
  for (char c : bytes) {
    if (c == '\r') shown += "\\r";
    else if (c == '\n') shown += "\\n\n";
    else shown += c;
  }
  return shown;
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : NewTemporaryDirectory();
  const std::string directory = dir.string();
  std::cout << "working in " << directory << "\n\n";

  Ornavel::OpenCreate(directory.c_str());
  std::cout << "OpenCreate(\"" << directory << "\")\n";

  char first[] = "S1", second[] = "OUT", feed[] = "Feed";
  char id[64];
  int result = Ornavel::CreateStreamGuid(first, second, feed, id);
  std::cout << "CreateStreamGuid(\"S1\", \"OUT\", \"Feed\") = " << result << ", id "
            << id << "\n";

  char product[] = "Product";
  char guid[37];
  result = Ornavel::CreateGuid(product, guid);
  std::cout << "CreateGuid(\"Product\") = " << result << ", id " << guid << "\n";

  Ornavel::AddNode("N1", "Recycle");
  std::cout << "AddNode(\"N1\", \"Recycle\")\n";

  std::cout << "HasNode(\"S1-OUT\") = " << Ornavel::HasNode("S1-OUT") << "\n";
  char data[256];
  result = Ornavel::GetNodeData("N1", data);
  std::cout << "GetNodeData(\"N1\") = " << result << ", data " << data << "\n";
  char found[64];
  result = Ornavel::HasDisp("Product", found);
  std::cout << "HasDisp(\"Product\") = " << result << ", id " << found << "\n";

  Ornavel::AssignStream(id, 1);
  std::cout << "AssignStream(\"" << id << "\", 1)\n";
  Ornavel::AssignStream("N1", 2);
  std::cout << "AssignStream(\"N1\", 2)\n";
  result = Ornavel::GetStreamId("outlet stream", 0, "FEED", found);
  std::cout << "GetStreamId(\"outlet stream\", 0, \"FEED\") = " << result << ", id "
            << (result ? found : "-") << "\n";
  result = Ornavel::GetStreamId("INLET STREAM", 0, "recycle", found);
  std::cout << "GetStreamId(\"INLET STREAM\", 0, \"recycle\") = " << result << ", id "
            << (result ? found : "-") << "\n";

  char n1[] = "N1";
  Ornavel::RemoveNode(n1);
  std::cout << "RemoveNode(\"N1\")\n";
  Ornavel::Close();
  std::cout << "Close()\n\n";

  std::ifstream in(dir / "dispid.dat", std::ios::binary);
  const std::string bytes(std::istreambuf_iterator<char>(in), {});
  std::cout << "dispid.dat:\n" << Visible(bytes);
  return 0;
}

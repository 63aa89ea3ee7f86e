// A host that finds the members the way C#'s DllImport with an EntryPoint,
// Python's ctypes and VBA's Declare do: LoadLibraryA and GetProcAddress by the
// decorated names MSVC gives them, with no header and no import library.
// Each member is called through a plain function pointer of the x64
// convention: a member function takes the object as its first argument.

#include "host_support.h"

namespace {

using host::Same;

struct Object {
  unsigned char byte;
};

Handle dll;

// The member named name, as a function of type F; a missing one fails.
template <typename F>
F Member(const char* name) {
  void* address = GetProcAddress(dll, name);
  ::host::Check(address != nullptr, name, __LINE__);
  if (address == nullptr) host::Finish("loaded MSVC host");
  return reinterpret_cast<F>(address);
}

}  // namespace

void RunHost() {
  dll = LoadLibraryA("ornavel.dll");
  HOST_CHECK(dll != nullptr);
  if (dll == nullptr) host::Finish("loaded MSVC host");

  const auto construct = Member<Object* (*)(Object*)>("??0Ornavel@@QEAA@XZ");
  const auto move_assign = Member<Object* (*)(Object*, Object*)>("??4Ornavel@@QEAAAEAV0@$$QEAV0@@Z");
  const auto copy_assign =
      Member<Object* (*)(Object*, const Object*)>("??4Ornavel@@QEAAAEAV0@AEBV0@@Z");
  const auto add = Member<void (*)(const char*, const char*)>("?AddNode@Ornavel@@SAXPEBD0@Z");
  const auto has = Member<int (*)(const char*)>("?HasNode@Ornavel@@SAHPEBD@Z");
  const auto get = Member<int (*)(const char*, char*)>("?GetNodeData@Ornavel@@SAHPEBDPEAD@Z");
  const auto has_disp = Member<int (*)(const char*, char*)>("?HasDisp@Ornavel@@SAHPEBDPEAD@Z");
  const auto remove = Member<void (*)(char*)>("?RemoveNode@Ornavel@@SAXPEAD@Z");
  const auto clean = Member<void (*)()>("?Clean@Ornavel@@SAXXZ");
  const auto create_guid = Member<int (*)(char*, char*)>("?CreateGuid@Ornavel@@SAHPEAD0@Z");
  const auto create_stream_guid =
      Member<int (*)(char*, char*, char*, char*)>("?CreateStreamGuid@Ornavel@@SAHPEAD000@Z");
  const auto open_create = Member<void (*)(const char*)>("?OpenCreate@Ornavel@@SAXPEBD@Z");
  const auto load = Member<void (*)()>("?LoadNodes@Ornavel@@SAXXZ");
  const auto store = Member<void (*)()>("?Store@Ornavel@@SAXXZ");
  const auto close = Member<void (*)()>("?Close@Ornavel@@SAXXZ");
  const auto is_inlet = Member<int (*)(const char*)>("?IsInStreamScrollSlot@Ornavel@@SAHPEBD@Z");
  const auto is_outlet =
      Member<int (*)(const char*)>("?IsOutStreamScrollSlot@Ornavel@@SAHPEBD@Z");
  const auto assign = Member<void (*)(const char*, int)>("?AssignStream@Ornavel@@SAXPEBDH@Z");
  const auto stream_id =
      Member<int (*)(const char*, int, const char*, char*)>("?GetStreamId@Ornavel@@SAHPEBDH0PEAD@Z");
  const auto remove_streams = Member<void (*)()>("?RemoveStreamList@Ornavel@@SAXXZ");
  // The constructor returns the object, as MSVC callers expect.
  Object a{}, b{};
  add("kept", "1");
  HOST_CHECK(construct(&a) == &a);
  HOST_CHECK(has("kept") == 0);
  add("kept", "1");
  HOST_CHECK(copy_assign(&a, &b) == &a);
  HOST_CHECK(move_assign(&a, &b) == &a);
  HOST_CHECK(has("kept") == 1);

  char data[256], id[64];
  add("N1", "Feed");
  HOST_CHECK(get("N1", data) == 1 && Same(data, "Feed"));
  HOST_CHECK(has_disp("Feed", id) == 1 && Same(id, "N1"));
  char kept[] = "kept";
  remove(kept);
  HOST_CHECK(has("kept") == 0);

  char product[] = "Product", first[] = "S1", second[] = "OUT", feed[] = "Feed";
  char guid[37];
  HOST_CHECK(create_guid(product, guid) == 1 && host::Length(guid) == 36 && has(guid) == 1);
  remove(guid);
  HOST_CHECK(create_stream_guid(first, second, feed, id) == 1 && Same(id, "S1-OUT"));

  HOST_CHECK(is_inlet("Description") == 1 && is_inlet("EXIT STREAM") == 0);
  HOST_CHECK(is_outlet("exit stream") == 1 && is_outlet("DESCRIPTION") == 0);
  assign("S1-OUT", 1);
  HOST_CHECK(stream_id("OUTLET STREAM", 0, "feed", id) == 1 && Same(id, "S1-OUT"));
  remove_streams();
  HOST_CHECK(stream_id("OUTLET STREAM", 0, "feed", id) == 0);

  char dir[300], path[320];
  HOST_CHECK(host::MakeTempDir(dir, "ornavel-msvc-loaded-"));
  path[0] = '\0';
  host::Append(path, dir);
  host::Append(path, "\\dispid.dat");
  open_create(dir);
  store();
  static char bytes[256];
  HOST_CHECK(host::ReadWhole(path, bytes, sizeof bytes) > 0 &&
             Same(bytes, "N1=Feed\r\nS1-OUT=Feed\r\n"));
  close();
  HOST_CHECK(has("N1") == 0);
  load();
  HOST_CHECK(has("N1") == 1);
  clean();
  HOST_CHECK(has("N1") == 0 && has("S1-OUT") == 0);

  DeleteFileA(path);
  RemoveDirectoryA(dir);
  host::Finish("loaded MSVC host");
}

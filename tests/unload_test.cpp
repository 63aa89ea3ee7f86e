// Unloading the library and loading it again starts from the empty state:
// nothing of the library's keeps it loaded once its last user lets it go.
// The library is loaded by hand here, and only here; this test does not
// link it.

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include <string>

namespace {

// The library's GNU names of the members that the test calls.
constexpr char kAddNode[] = "_ZN7Ornavel7AddNodeEPKcS1_";
constexpr char kHasNode[] = "_ZN7Ornavel7HasNodeEPKc";
using AddNode = void (*)(const char*, const char*);
using HasNode = int (*)(const char*);

#if defined(_WIN32)
using Module = HMODULE;
Module Load() { return LoadLibraryA("ornavel.dll"); }
void* Find(Module module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}
bool Unload(Module module) { return FreeLibrary(module) != 0; }
bool StillLoaded() { return GetModuleHandleA("ornavel.dll") != nullptr; }
std::string LastError() { return "error " + std::to_string(GetLastError()); }
#else
using Module = void*;
Module Load() { return dlopen(ORNAVEL_LIBRARY, RTLD_NOW | RTLD_LOCAL); }
void* Find(Module module, const char* name) { return dlsym(module, name); }
bool Unload(Module module) { return dlclose(module) == 0; }
bool StillLoaded() {
  void* module = dlopen(ORNAVEL_LIBRARY, RTLD_NOW | RTLD_NOLOAD);
  if (module != nullptr) dlclose(module);
  return module != nullptr;
}
std::string LastError() {
  const char* error = dlerror();
  return error != nullptr ? error : "no error text";
}
#endif

TEST(Unload, LoadingAgainStartsEmpty) {
  for (int round = 0; round < 2; ++round) {
    const Module module = Load();
    ASSERT_NE(module, nullptr) << LastError();
    const auto add = reinterpret_cast<AddNode>(Find(module, kAddNode));
    const auto has = reinterpret_cast<HasNode>(Find(module, kHasNode));
    ASSERT_NE(add, nullptr);
    ASSERT_NE(has, nullptr);
    EXPECT_EQ(has("left over"), 0) << "round " << round << ": the old table is still there";
    add("left over", "1");  // looked up through the kept key string
    EXPECT_EQ(has("left over"), 1);
    ASSERT_TRUE(Unload(module)) << LastError();
    EXPECT_FALSE(StillLoaded()) << "round " << round << ": the library stays loaded";
  }
}

}  // namespace

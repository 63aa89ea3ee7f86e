// Store and Close with each allocation they make failing in turn: neither
// throws, the node file holds its old content or the new one, nothing is
// left beside it, and Close empties the table all the same.

#include <cstdlib>
#include <new>
#include <string>

#include "ornavel.h"
#include "test_support.h"

namespace {

long countdown = 0;  // the allocation that fails, counting down; 0: none
bool failed = false;

void* Allocate(std::size_t size) {
  if (countdown > 0 && --countdown == 0) {
    failed = true;
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size > 0 ? size : 1)) return p;
  throw std::bad_alloc();
}

}  // namespace

// Every allocation of the process, the library's included, comes here.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace ornavel_test {
namespace {

TEST(StoreAllocation, EveryFailedAllocationIsAFailedSave) {
  TempDir dir;
  const std::string old_bytes = "old=1\r\n";
  const std::string long_data(600 * 1024, 'x');  // longer than a piece of the writer
  const std::string new_bytes = "long=" + long_data + "\r\nnew=2\r\nold=1\r\n";
  for (const bool close : {false, true}) {
    for (long n = 1;; ++n) {
      WriteBytes(dir.file(), old_bytes);
      Ornavel::Clean();
      Ornavel::OpenCreate(dir.str().c_str());
      Ornavel::AddNode("new", "2");
      Ornavel::AddNode("long", long_data.c_str());
      failed = false;
      countdown = n;
      bool threw = false;
      try {
        close ? Ornavel::Close() : Ornavel::Store();
      } catch (...) {
        threw = true;
      }
      countdown = 0;
      const std::string what = (close ? "Close" : "Store") + std::string(", allocation ") +
                               std::to_string(n);
      EXPECT_FALSE(threw) << what;
      const std::string bytes = ReadBytes(dir.file());
      EXPECT_TRUE(bytes == old_bytes || bytes == new_bytes) << what << ": " << bytes.size();
      std::size_t files = 0;
      for (const auto& entry : fs::directory_iterator(dir.path())) files += entry.exists();
      EXPECT_EQ(files, 1u) << what << ": a file left beside the node file";
      if (close) {
        EXPECT_EQ(Ornavel::HasNode("new"), 0) << what << ": Close left the table";
      }
      if (!failed) break;  // every allocation of the call has failed once
    }
  }
  Ornavel::Clean();
}

}  // namespace
}  // namespace ornavel_test

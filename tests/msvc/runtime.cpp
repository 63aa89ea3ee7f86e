// The little of a C runtime that the MSVC-ABI hosts need: an entry point,
// and the fills and copies that the compiler may call.

#include "host_support.h"

// Each host's checks; returns only through host::Finish.
void RunHost();

extern "C" void HostEntry() { RunHost(); }

// Built with -ffreestanding, so these loops are not turned back into calls.
extern "C" void* memset(void* dest, int value, Size size) {
  auto* p = static_cast<unsigned char*>(dest);
  for (Size i = 0; i < size; ++i) p[i] = static_cast<unsigned char>(value);
  return dest;
}

extern "C" void* memcpy(void* dest, const void* src, Size size) {
  auto* out = static_cast<unsigned char*>(dest);
  const auto* in = static_cast<const unsigned char*>(src);
  for (Size i = 0; i < size; ++i) out[i] = in[i];
  return dest;
}

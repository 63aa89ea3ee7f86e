// Test seam of the platform layer. Built into the library but never exported.

#ifndef ORNAVEL_PLATFORM_PLATFORM_TESTING_H_
#define ORNAVEL_PLATFORM_PLATFORM_TESTING_H_

namespace ornavel::platform {

// A source of the 16 bytes of a new GUID; false when it has none.
using GuidSource = bool (*)(unsigned char* bytes);

// Replaces the system's GUID source; nullptr puts the system's back.
void SetGuidSourceForTesting(GuidSource source);

#if defined(_WIN32)
// Makes the rendering of a GUID as text come out empty, as if the system
// rendered nothing; false puts the system's rendering back.
void SetEmptyGuidRenderingForTesting(bool empty);
#endif

}  // namespace ornavel::platform

#endif  // ORNAVEL_PLATFORM_PLATFORM_TESTING_H_

// What the DLL's MSVC names need beyond aliases of the GNU code.
//
// On x64 both ABIs pass these members' arguments alike (this, then the
// arguments, in RCX, RDX, R8, R9) and return ints and references in RAX. They
// differ in one place: an MSVC constructor returns the object it built in
// RAX, and its callers may use that, while a GNU constructor returns nothing.

#include <new>

#include "ornavel.h"

// The MSVC name of the default constructor: builds the object and returns it.
extern "C" Ornavel* ornavel_construct_for_msvc(void* self) { return new (self) Ornavel; }

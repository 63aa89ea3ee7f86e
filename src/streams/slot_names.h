// The fixed names by which a host means an inlet or an outlet stream, and
// the comparison that names and stream data are matched with.

#ifndef ORNAVEL_STREAMS_SLOT_NAMES_H_
#define ORNAVEL_STREAMS_SLOT_NAMES_H_

namespace ornavel {

// Equal when of the same length and the same bytes once the letters A to Z
// are folded to a to z, and no other byte: the same whatever the host's
// locale or code page.
bool EqualsCaseless(const char* a, const char* b);

// Whether name spells one of the inlet (outlet) slot names in full, letter
// case aside. No name is both.
bool IsInletSlotName(const char* name);
bool IsOutletSlotName(const char* name);

}  // namespace ornavel

#endif  // ORNAVEL_STREAMS_SLOT_NAMES_H_

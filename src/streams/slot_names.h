// The fixed names by which a host means an inlet or an outlet stream.

#ifndef ORNAVEL_STREAMS_SLOT_NAMES_H_
#define ORNAVEL_STREAMS_SLOT_NAMES_H_

namespace ornavel {

// Whether name spells one of the inlet (outlet) slot names in full, letter
// case aside. No name is both.
bool IsInletSlotName(const char* name);
bool IsOutletSlotName(const char* name);

}  // namespace ornavel

#endif  // ORNAVEL_STREAMS_SLOT_NAMES_H_

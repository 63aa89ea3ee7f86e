#include "streams/slot_names.h"

#include "ornavel.h"
#include "platform/platform.h"

namespace ornavel {
namespace {

constexpr const char* kInletSlotNames[] = {
    "INLET STREAM",   "HOT INLET STREAM", "COLD INLET STREAM", "INLET STREAM 1",
    "INLET STREAM 2", "INLET STREAM 3",   "PROCESS STREAM",    "DESCRIPTION",
};

constexpr const char* kOutletSlotNames[] = {
    "OUTLET STREAM",   "EXIT STREAM",     "HOT OUTLET STREAM", "COLD OUTLET STREAM",
    "OUTLET STREAM 1", "OUTLET STREAM 2", "OUTLET STREAM 3",   "CpStreamName",
};

template <typename Names>
bool IsOneOf(const char* name, const Names& names) {
  for (const char* candidate : names) {
    if (platform::EqualsCaseless(name, candidate)) return true;
  }
  return false;
}

}  // namespace

bool IsInletSlotName(const char* name) { return IsOneOf(name, kInletSlotNames); }

bool IsOutletSlotName(const char* name) { return IsOneOf(name, kOutletSlotNames); }

}  // namespace ornavel

int Ornavel::IsInStreamScrollSlot(const char* slotName) {
  return ornavel::IsInletSlotName(slotName);
}

int Ornavel::IsOutStreamScrollSlot(const char* slotName) {
  return ornavel::IsOutletSlotName(slotName);
}

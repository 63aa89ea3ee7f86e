/*
 * Matches a slot name against two fixed tables, one for inlets and one for outlets, and offers the
 * answer both as free functions and as Ornavel members that return it as 1 or 0. Each table
 * comparison goes through EqualsCaseless.
 */
#include "streams/slot_names.h"

#include "ornavel.h"

namespace ornavel {
namespace {

// GetStreamId asks for this table first, so a name in both would always select the inlet list.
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
    if (EqualsCaseless(name, candidate)) return true;
  }
  return false;
}

}  // namespace

bool EqualsCaseless(const char* a, const char* b) {
  const auto fold = [](unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + ('a' - 'A')) : c;
  };
  for (;; ++a, ++b) {
    const unsigned char folded = fold(static_cast<unsigned char>(*a));
    if (folded != fold(static_cast<unsigned char>(*b))) return false;
    // The bytes are equal here, so one NUL means both strings end together; a shorter string has
    // already differed at its NUL.
    if (folded == '\0') return true;
  }
}

bool IsInletSlotName(const char* name) { return IsOneOf(name, kInletSlotNames); }

bool IsOutletSlotName(const char* name) { return IsOneOf(name, kOutletSlotNames); }

}  // namespace ornavel

int Ornavel::IsInStreamScrollSlot(const char* slotName) {
  return ornavel::IsInletSlotName(slotName);
}

int Ornavel::IsOutStreamScrollSlot(const char* slotName) {
  return ornavel::IsOutletSlotName(slotName);
}

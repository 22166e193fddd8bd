#pragma once

#include <cstdint>

namespace tsln {

// Merge keys of value edits. Successive edits merge into one undo step only when their keys are
// equal and not 0, so a key must tell apart the texture set, the object and the field: layer ids
// repeat across texture sets, and a key without the set would let an edit of set B be written
// through set A's setter.
//
// Field numbers are one list over every kind of object (a layer field and a channel field never
// share a number), kept by the panels that create the edits.
//
// A value command used as a 0/1 switch between two captured snapshots must pass kNoMergeKey: a
// merge keeps the older command's setter, whose redo would bring back the first edit's snapshot
// instead of the last.
inline constexpr std::uint64_t kNoMergeKey = 0;

// Objects named by one id within a set (a layer, a channel index, the set itself as id 0).
// Set index 0..32766, field 0..65535; anything outside gives kNoMergeKey.
std::uint64_t mergeKey(int setIndex, std::uint32_t objectId, std::uint32_t field);

// Entries of a layer's mask or effect stack. Set index 0..2046, layer id below 2^24, entry id below
// 2^16, field 0..4095; anything outside gives kNoMergeKey. Never equal to a mergeKey value.
std::uint64_t entryMergeKey(int setIndex, std::uint32_t layerId, std::uint32_t entryId, std::uint32_t field);

} // namespace tsln

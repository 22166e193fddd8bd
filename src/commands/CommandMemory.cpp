/*
 * Adds up the memory held by layers, mask entries, stroke records, images and strings. The
 * internal helpers count heap parts alone, because the struct itself is already counted either in
 * the storage of the vector that holds it or by the public function's sizeof. Keeping to that
 * split is what prevents double counting as the sums recurse through a layer tree.
 */
#include "commands/CommandMemory.h"

#include "model/Layer.h"

#include <variant>

namespace tsln {

namespace {

template <typename T>
std::uint64_t storageBytes(const std::vector<T>& values)
{
    // Capacity, not size, since reserved slots take memory too: 5 floats in a vector with room for
    // 8 count as 32 bytes.
    return std::uint64_t(values.capacity()) * sizeof(T);
}

// Heap parts of an entry, without the entry struct itself.
std::uint64_t entryHeapBytes(const MaskEntry& entry)
{
    std::uint64_t bytes = stringBytes(entry.name);
    // Just these three parameter types add heap bytes; a new one that owns a vector or string
    // needs its own branch, or its snapshots are undercounted.
    if (const auto* selection = std::get_if<GenColorSelectionParams>(&entry.params))
        bytes += storageBytes(selection->picked);
    else if (const auto* sandbox = std::get_if<GenSandboxParams>(&entry.params))
        bytes += stringBytes(sandbox->shaderPath);
    else if (const auto* fill = std::get_if<ContentFillParams>(&entry.params))
        bytes += storageBytes(fill->channelFills) + storageBytes(fill->channelStates);
    return bytes;
}

std::uint64_t stackHeapBytes(const std::vector<MaskEntry>& stack)
{
    std::uint64_t bytes = storageBytes(stack);
    for (const MaskEntry& entry : stack)
        bytes += entryHeapBytes(entry);
    return bytes;
}

// Heap parts of a record, without the record struct itself.
std::uint64_t recordHeapBytes(const StrokeRecord& record)
{
    return stringBytes(record.stampRef) + storageBytes(record.fillIslandMask);
}

// Heap parts of a layer subtree, without the top layer struct itself.
std::uint64_t layerHeapBytes(const Layer& layer)
{
    std::uint64_t bytes = stringBytes(layer.name) + storageBytes(layer.channelFills) +
                          storageBytes(layer.channelStates);
    if (layer.mask)
        bytes += stackHeapBytes(layer.mask->stack);
    if (layer.effects)
        bytes += stackHeapBytes(layer.effects->stack);
    bytes += strokeRecordsBytes(layer.strokes);
    // The storage of `children` already holds each child's struct, so the recursion adds only what
    // the children own on the heap.
    bytes += storageBytes(layer.children);
    for (const Layer& child : layer.children)
        bytes += layerHeapBytes(child);
    return bytes;
}

} // namespace

std::uint64_t imageBytes(const QImage& image)
{
    // Counts the full pixel data even when several QImages share it, so a sum can exceed the
    // memory really in use.
    return image.isNull() ? 0 : std::uint64_t(image.sizeInBytes());
}

std::uint64_t imageBytes(const std::vector<QImage>& images)
{
    std::uint64_t bytes = 0;
    for (const QImage& image : images)
        bytes += imageBytes(image);
    return bytes;
}

std::uint64_t byteArrayBytes(const QByteArray& bytes)
{
    return std::uint64_t(bytes.size());
}

std::uint64_t stringBytes(const std::string& text)
{
    // A string within its inline buffer owns no heap; the buffer's size is the capacity of an
    // empty string.
    const std::uint64_t inlineCapacity = std::string().capacity();
    // The extra byte is the terminator. With an inline capacity of 15, a string of capacity 40
    // counts 41 bytes and one of capacity 15 counts 0.
    return text.capacity() > inlineCapacity ? std::uint64_t(text.capacity()) + 1 : 0;
}

std::uint64_t strokeRecordBytes(const StrokeRecord& record)
{
    return sizeof(StrokeRecord) + recordHeapBytes(record);
}

std::uint64_t strokeRecordsBytes(const std::vector<StrokeRecord>& records)
{
    std::uint64_t bytes = storageBytes(records);
    for (const StrokeRecord& record : records)
        bytes += recordHeapBytes(record);
    return bytes;
}

std::uint64_t maskEntryBytes(const MaskEntry& entry)
{
    // keptEntryHeapBytes subtracts sizeof(MaskEntry) from this result, so the struct's size must
    // stay part of it or that unsigned subtraction could wrap.
    return sizeof(MaskEntry) + entryHeapBytes(entry);
}

std::uint64_t layerBytes(const Layer& layer)
{
    return sizeof(Layer) + layerHeapBytes(layer);
}

} // namespace tsln

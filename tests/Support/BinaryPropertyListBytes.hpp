#pragma once

// Binary property lists written byte by byte, for shapes no writer produces:
// objects that refer to one another any number of times, cycles, bad
// offsets. Object 0 is the root.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport::BinaryPropertyListBytes {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// A marker byte of `type` (the high nibble: 0x4 data, 0x5 ASCII text, 0xA
// array, 0xD dictionary) with its count, the count following as an integer
// object when it does not fit the low nibble.
inline Bytes marker(std::uint8_t type, std::uint32_t count)
{
    if (count < 15) return {static_cast<std::uint8_t>(type << 4 | count)};
    return {static_cast<std::uint8_t>(type << 4 | 0x0F), 0x12,
            static_cast<std::uint8_t>(count >> 24),      static_cast<std::uint8_t>(count >> 16),
            static_cast<std::uint8_t>(count >> 8),       static_cast<std::uint8_t>(count)};
}

// A data value of `size` bytes.
inline Bytes data(std::uint32_t size, std::uint8_t fill = 'x')
{
    Bytes object = marker(0x4, size);
    object.insert(object.end(), size, fill);
    return object;
}

// An array holding `count` references to the object `child` (1-byte references).
inline Bytes repeatedReference(std::uint8_t child, std::uint32_t count)
{
    Bytes object = marker(0xA, count);
    object.insert(object.end(), count, child);
    return object;
}

// The list of raw objects (marker byte first, 1-byte references), with a
// 4-byte offset table.
inline Bytes list(const std::vector<Bytes>& objects)
{
    Bytes file = bytesOf("bplist00");
    std::vector<std::uint32_t> offsets;
    for (const Bytes& object : objects) {
        offsets.push_back(static_cast<std::uint32_t>(file.size()));
        file.insert(file.end(), object.begin(), object.end());
    }
    const auto table = static_cast<std::uint64_t>(file.size());
    for (std::uint32_t offset : offsets) {
        for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<std::uint8_t>(offset >> shift));
    }
    Bytes trailer(32, 0);
    trailer[6] = 4;
    trailer[7] = 1;
    for (int i = 0; i < 8; ++i) {
        trailer[8 + i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(objects.size()) >> (56 - 8 * i));
        trailer[24 + i] = static_cast<std::uint8_t>(table >> (56 - 8 * i));
    }
    file.insert(file.end(), trailer.begin(), trailer.end());
    return file;
}

// `levels` arrays numbered from `first`, each referring twice to the next,
// the last holding a short text: 2^levels values once expanded.
inline std::vector<Bytes> doublingObjects(std::uint8_t first, std::uint8_t levels)
{
    std::vector<Bytes> objects;
    for (std::uint8_t i = 0; i < levels; ++i) {
        const auto next = static_cast<std::uint8_t>(first + i + 1);
        objects.push_back({0xA2, next, next});
    }
    objects.push_back({0x53, 'l', 'o', 'l'});
    return objects;
}

// One data value of `size` bytes that an array refers to `count` times:
// size × count bytes once expanded.
inline Bytes sharedData(std::uint32_t size, std::uint32_t count) { return list({repeatedReference(1, count), data(size)}); }

inline Bytes doublingArrays(std::uint8_t levels) { return list(doublingObjects(0, levels)); }

// A pasteboard payload's outer layer: {"ffpasteboardobject": inner} and, when
// `extra` is not empty, a second key whose value is the first of the `extra`
// objects, numbered from 4.
inline Bytes outerLayer(const Bytes& inner, const std::vector<Bytes>& extra = {})
{
    const std::string key = "ffpasteboardobject";
    Bytes keyObject = marker(0x5, static_cast<std::uint32_t>(key.size()));
    keyObject.insert(keyObject.end(), key.begin(), key.end());
    Bytes innerObject = marker(0x4, static_cast<std::uint32_t>(inner.size()));
    innerObject.insert(innerObject.end(), inner.begin(), inner.end());
    if (extra.empty()) return list({{0xD1, 0x01, 0x02}, keyObject, innerObject});
    std::vector<Bytes> objects = {{0xD2, 0x01, 0x03, 0x02, 0x04}, keyObject, innerObject, {0x51, 'x'}};
    objects.insert(objects.end(), extra.begin(), extra.end());
    return list(objects);
}

// A keyed archive {"$objects": ["$null", ...]}: the table's references
// follow "$null" (object 3) and point at the `shared` objects, numbered
// from 4.
inline Bytes innerLayer(const std::vector<std::uint8_t>& references, const std::vector<Bytes>& shared)
{
    Bytes table = marker(0xA, static_cast<std::uint32_t>(references.size() + 1));
    table.push_back(0x03);
    table.insert(table.end(), references.begin(), references.end());
    std::vector<Bytes> objects = {
        {0xD1, 0x01, 0x02}, {0x58, '$', 'o', 'b', 'j', 'e', 'c', 't', 's'}, table, {0x55, '$', 'n', 'u', 'l', 'l'}};
    objects.insert(objects.end(), shared.begin(), shared.end());
    return list(objects);
}

// A keyed archive whose table refers `count` times to one ASCII text.
inline Bytes innerLayerSharingText(const std::string& text, std::uint32_t count)
{
    Bytes object = marker(0x5, static_cast<std::uint32_t>(text.size()));
    object.insert(object.end(), text.begin(), text.end());
    return innerLayer(std::vector<std::uint8_t>(count, 0x04), {object});
}

} // namespace testsupport::BinaryPropertyListBytes

/*
 * Checks a binary property list in its raw bytes before libplist expands it. The constructor reads
 * the trailer and settles where the offset table and the objects may lie; run() then walks the
 * graph depth-first from the top object. Each object is read and bounds-checked when its frame is
 * pushed, and its totals (depth, values, bytes) are added to its parent when its frame is popped.
 * Finished totals are kept by object number, so a shared object is walked once but counted at each
 * use. Failures leave as PropertyListError, and success returns nothing.
 */
#include "Platform/PropertyList/BinaryPropertyListCheck.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/PropertyList/PropertyListError.hpp"

namespace platform::detail {

namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kTrailerSize = 32;

[[noreturn]] void malformed(const char* why)
{
    throw PropertyListError(PropertyListError::Case::malformed, std::string("binary property list: ") + why);
}

// Checks no bounds itself: callers must have shown that offset + width lies inside bytes. Width
// must be at most 8, or the leading bytes are shifted out. The bytes 01 02 give 0x0102 = 258.
std::uint64_t bigEndian(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t width)
{
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
        value = (value << 8) | bytes[offset + i];
    }
    return value;
}

// The fields of the fixed 32-byte trailer that the check needs. Sizes are in bytes, topObject is
// an object number, and offsetTable is a position from the start of the file.
struct Trailer {
    std::size_t offsetSize = 0;
    std::size_t referenceSize = 0;
    std::uint64_t objectCount = 0;
    std::uint64_t topObject = 0;
    std::uint64_t offsetTable = 0;
};

class Checker {
public:
    Checker(std::span<const std::uint8_t> bytes, const PropertyListLimits& limits) : bytes_(bytes), limits_(limits)
    {
        // At least one byte of objects must stand between header and trailer, so 41 bytes is the
        // least. Without this the subtraction below could wrap.
        if (bytes.size() < kHeaderSize + 1 + kTrailerSize) {
            malformed("too short");
        }
        objectsEnd_ = bytes.size() - kTrailerSize;
        const std::size_t t = objectsEnd_;
        trailer_.offsetSize = bytes[t + 6];
        trailer_.referenceSize = bytes[t + 7];
        trailer_.objectCount = bigEndian(bytes, t + 8, 8);
        trailer_.topObject = bigEndian(bytes, t + 16, 8);
        trailer_.offsetTable = bigEndian(bytes, t + 24, 8);
        // Ruling out 0 here also protects the divisions by these sizes further down, and 8 is the
        // most bigEndian() can hold.
        if (trailer_.offsetSize < 1 || trailer_.offsetSize > 8 || trailer_.referenceSize < 1 || trailer_.referenceSize > 8) {
            malformed("bad integer sizes");
        }
        if (trailer_.objectCount == 0 || trailer_.topObject >= trailer_.objectCount) {
            malformed("bad object count");
        }
        // Dividing the room left avoids the overflow that objectCount * offsetSize could have with
        // a huge count. With objectsEnd_ 100, a table at 90 and 2-byte offsets there is room for 5
        // objects. The comparison with objectsEnd_ must come first, so that the subtraction cannot
        // wrap.
        if (trailer_.offsetTable < kHeaderSize || trailer_.offsetTable > objectsEnd_ ||
            trailer_.objectCount > (objectsEnd_ - trailer_.offsetTable) / trailer_.offsetSize) {
            malformed("offset table outside the file");
        }
    }

    void run()
    {
        // Depth-first with an explicit stack: a hostile file may nest far deeper
        // than the call stack allows.
        std::vector<Frame> stack;
        stack.push_back(frameOf(trailer_.topObject));
        while (!stack.empty()) {
            // This reference dies with the next push_back or pop_back on the stack, so each branch
            // below finishes with it before changing the stack.
            Frame& frame = stack.back();
            if (frame.next < frame.children.size()) {
                const std::uint64_t child = frame.children[frame.next++];
                auto known = done_.find(child);
                if (known == done_.end()) {
                    // An object still on the stack is an ancestor of the current one, so meeting
                    // it again is a cycle. Finished objects have left the stack and are found in
                    // done_ instead, which is why sharing is not taken for a cycle.
                    if (std::find_if(stack.begin(), stack.end(), [child](const Frame& f) { return f.object == child; }) != stack.end()) {
                        throw PropertyListError(PropertyListError::Case::cyclic, "binary property list: a container contains itself");
                    }
                    // Tested before the child is read, so the stack never grows past maxDepth
                    // frames by a push here, which also keeps the search above short.
                    if (stack.size() >= limits_.maxDepth) {
                        throw PropertyListError(PropertyListError::Case::tooComplex, "binary property list: nested too deeply");
                    }
                    stack.push_back(frameOf(child));
                    continue;
                }
                // A shared object adds its full totals again, without a second walk.
                add(frame, known->second);
                continue;
            }
            // The totals are copied out because pop_back() destroys the frame they live in.
            Shape shape{frame.depth, frame.values, frame.bytes};
            const std::uint64_t object = frame.object;
            stack.pop_back();
            done_.emplace(object, shape);
            if (!stack.empty()) {
                add(stack.back(), shape);
            }
        }
    }

private:
    // What an object expands to: nesting, values, and bytes of text and data.
    struct Shape {
        std::size_t depth;
        std::size_t values;
        std::uint64_t bytes;
    };
    struct Object {
        std::vector<std::uint64_t> children;
        std::uint64_t bytes = 0;
    };
    // An object being walked. next is the index of the first child not yet added, and the totals
    // start with the object itself: one level, one value.
    struct Frame {
        std::uint64_t object;
        std::vector<std::uint64_t> children;
        std::size_t next = 0;
        std::size_t depth = 1;
        std::size_t values = 1;
        std::uint64_t bytes = 0;
    };

    // Checks the object's own bytes at once, so a single oversized text is refused even when it
    // has no parent to be added to.
    Frame frameOf(std::uint64_t object) const
    {
        Object read = objectAt(object);
        Frame frame{object, std::move(read.children)};
        frame.bytes = read.bytes;
        requireExpandable(frame);
        return frame;
    }

    // Depth takes the deepest child plus one, while values and bytes are summed. An array holding
    // the same ten-value array twice comes to 1 + 10 + 10 = 21 values.
    void add(Frame& frame, const Shape& child)
    {
        frame.depth = std::max(frame.depth, child.depth + 1);
        frame.values += child.values;
        frame.bytes += child.bytes;
        // run() limits just the path it is walking. A finished child reused lower down brings its
        // own depth along, which shows only here.
        if (frame.depth > limits_.maxDepth) {
            throw PropertyListError(PropertyListError::Case::tooComplex, "binary property list: nested too deeply");
        }
        requireExpandable(frame);
    }

    // libplist copies a shared object at each use, so the expanded tree, not
    // the file, is what costs memory. Without shared containers it has no more
    // values than the file has bytes (each value but the root takes a
    // reference); only sharing goes beyond, and is refused past that. Text and
    // data are bounded like the file itself. Neither sum overflows: each is
    // checked after every addition of a checked child.
    void requireExpandable(const Frame& frame) const
    {
        if (frame.values > limits_.maxValues || frame.values > bytes_.size()) {
            throw PropertyListError(PropertyListError::Case::tooComplex, "binary property list: too many values");
        }
        if (frame.bytes > limits_.maxBytes) {
            throw PropertyListError(PropertyListError::Case::tooLarge,
                                    "binary property list: expands to more than " + std::to_string(limits_.maxBytes) + " bytes");
        }
    }

    // The object number must be below objectCount; the constructor checks this for the top object
    // and objectAt() for each reference. The table entry then lies inside the file, and the offset
    // it holds must fall between header and table.
    std::size_t objectOffset(std::uint64_t object) const
    {
        const std::uint64_t offset = bigEndian(bytes_, trailer_.offsetTable + object * trailer_.offsetSize, trailer_.offsetSize);
        if (offset < kHeaderSize || offset >= trailer_.offsetTable) {
            malformed("object offset outside the object area");
        }
        return offset;
    }

    // A text usable as a key: libplist asserts on keys of another kind and on
    // keys holding a NUL character.
    bool isKeyText(std::uint64_t object) const
    {
        const std::size_t offset = objectOffset(object);
        const std::uint8_t type = bytes_[offset] >> 4;
        if (type != 0x5 && type != 0x6) {
            return false;
        }
        auto [count, start] = countAt(offset);
        const std::size_t unit = type == 0x6 ? 2 : 1;
        requireInside(start, count, unit);
        for (std::size_t i = 0; i < count; ++i) {
            // Whole units are compared, since a UTF-16 letter such as 0x0041 has a zero byte
            // without being NUL.
            if (bigEndian(bytes_, start + i * unit, unit) == 0) {
                return false;
            }
        }
        return true;
    }

    // The count of a container or the length of a string or data value, and
    // where its content starts.
    std::pair<std::uint64_t, std::size_t> countAt(std::size_t offset) const
    {
        // The low half of the marker holds counts up to 14; 15 means that an integer with the
        // count follows. So 0x53 is a text of 3 starting one byte on, and 0x5F 0x10 0x14 is one of
        // 20 starting three bytes on.
        const std::uint8_t info = bytes_[offset] & 0x0F;
        if (info != 0x0F) {
            return {info, offset + 1};
        }
        if (offset + 2 > objectsEnd_) {
            malformed("truncated count");
        }
        const std::uint8_t marker = bytes_[offset + 1];
        if ((marker & 0xF0) != 0x10 || (marker & 0x0F) > 3) {
            malformed("bad count");
        }
        // The exponent is at most 3, so the count takes 1, 2, 4 or 8 bytes.
        const std::size_t width = std::size_t{1} << (marker & 0x0F);
        if (offset + 2 + width > objectsEnd_) {
            malformed("truncated count");
        }
        return {bigEndian(bytes_, offset + 2, width), offset + 2 + width};
    }

    // Compares by division, as count * unit could overflow with a count read from the file. A
    // start beyond the end is refused first, or the subtraction would wrap.
    void requireInside(std::size_t start, std::uint64_t count, std::uint64_t unit) const
    {
        if (start > objectsEnd_ || count > (objectsEnd_ - start) / unit) {
            malformed("value extends beyond the object area");
        }
    }

    // Children of a container (none for other values) and the bytes of a text
    // or data value once read, after checking that the object lies inside the
    // file.
    Object objectAt(std::uint64_t object) const
    {
        const std::size_t offset = objectOffset(object);
        const std::uint8_t marker = bytes_[offset];
        const std::uint8_t type = marker >> 4;
        const std::uint8_t info = marker & 0x0F;
        switch (type) {
        case 0x0:
            if (marker != 0x00 && marker != 0x08 && marker != 0x09 && marker != 0x0F) {
                malformed("unknown marker");
            }
            return {};
        case 0x1:
            if (info > 4) {
                malformed("bad integer width");
            }
            // The low half is a power of two: 0x13 is followed by 8 bytes, 0x14 by 16.
            requireInside(offset + 1, std::uint64_t{1} << info, 1);
            return {};
        case 0x2:
            if (info != 2 && info != 3) {
                malformed("bad real width");
            }
            requireInside(offset + 1, std::uint64_t{1} << info, 1);
            return {};
        case 0x3:
            if (marker != 0x33) {
                malformed("bad date");
            }
            requireInside(offset + 1, 8, 1);
            return {};
        case 0x4:
        case 0x5:
        case 0x6: {
            auto [count, start] = countAt(offset);
            requireInside(start, count, type == 0x6 ? 2 : 1);
            // A UTF-16 unit takes up to 3 bytes as UTF-8.
            return {{}, type == 0x6 ? count * 3 : count};
        }
        // The length is stored less one: 0x80 has one byte of content.
        case 0x8: requireInside(offset + 1, info + 1u, 1); return {};
        case 0xA:
        case 0xC:
        case 0xD: {
            auto [count, start] = countAt(offset);
            // Refused before the doubling for dictionaries below, which a count near the 64-bit
            // maximum would overflow.
            if (count > limits_.maxValues) {
                throw PropertyListError(PropertyListError::Case::tooComplex, "binary property list: too many values");
            }
            // A dictionary lists its key references first and then its values, so two entries read
            // k1 k2 v1 v2 and the first count references are the keys. Keys become children too
            // and count as values.
            const std::uint64_t references = type == 0xD ? count * 2 : count;
            requireInside(start, references, trailer_.referenceSize);
            std::vector<std::uint64_t> children;
            // Reserved after requireInside(), so the file's own size bounds the allocation.
            children.reserve(static_cast<std::size_t>(references));
            for (std::uint64_t i = 0; i < references; ++i) {
                const std::uint64_t child = bigEndian(bytes_, start + i * trailer_.referenceSize, trailer_.referenceSize);
                if (child >= trailer_.objectCount) {
                    malformed("reference outside the object table");
                }
                if (type == 0xD && i < count && !isKeyText(child)) {
                    malformed("a dictionary key that is not a text without NUL");
                }
                children.push_back(child);
            }
            return {std::move(children)};
        }
        default: malformed("unknown marker");
        }
    }

    // Neither the bytes nor the limits are copied; both must outlive the Checker.
    std::span<const std::uint8_t> bytes_;
    const PropertyListLimits& limits_;
    std::size_t objectsEnd_ = 0;
    Trailer trailer_;
    std::unordered_map<std::uint64_t, Shape> done_;
};

} // namespace

void checkBinaryPropertyList(std::span<const std::uint8_t> bytes, const PropertyListLimits& limits) { Checker(bytes, limits).run(); }

} // namespace platform::detail

/*
 * Converts between property list bytes and PropertyListValue trees, with libplist as the binary
 * codec. Reading checks the size, sends whatever lacks the binary magic to the XML reader, and
 * otherwise runs checkBinaryPropertyList before libplist parses; fromNode() then copies the nodes
 * into values. Writing goes the other way: toNode() and NodeMaker call each other to build a node
 * tree, which libplist then serializes. Node owns each tree and frees it on failure as well.
 */
#include "Platform/PropertyList/PropertyListSerialization.hpp"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "Platform/PropertyList/BinaryPropertyListCheck.hpp"
#include "Platform/PropertyList/XMLPropertyListReader.hpp"

namespace platform::PropertyListSerialization {

namespace {

constexpr char kBinaryMagic[] = "bplist00";

// plist_free() releases a node with everything below it, so a Node may hold a root or a still
// unattached node, but not one that already belongs to a container.
struct NodeDeleter {
    void operator()(plist_t node) const { plist_free(node); }
};
using Node = std::unique_ptr<void, NodeDeleter>;

[[noreturn]] void malformed(const std::string& why) { throw PropertyListError(PropertyListError::Case::malformed, why); }
[[noreturn]] void writeFailed(const std::string& why) { throw PropertyListError(PropertyListError::Case::writeFailed, why); }

// Recursion here is bounded: the input passed checkBinaryPropertyList.
PropertyListValue fromNode(plist_t node)
{
    switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
        std::uint8_t value = 0;
        plist_get_bool_val(node, &value);
        return PropertyListValue(value != 0);
    }
    case PLIST_UINT: {
        std::uint64_t value = 0;
        plist_get_uint_val(node, &value);
        // The binary format's 8-byte integers are signed; libplist hands them out unsigned.
        return PropertyListValue(static_cast<std::int64_t>(value));
    }
    case PLIST_REAL: {
        double value = 0;
        plist_get_real_val(node, &value);
        return PropertyListValue(value);
    }
    case PLIST_STRING: {
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(node, &length);
        return PropertyListValue(std::string(text == nullptr ? "" : text, text == nullptr ? 0 : length));
    }
    case PLIST_DATA: {
        std::uint64_t length = 0;
        const auto* data = reinterpret_cast<const std::uint8_t*>(plist_get_data_ptr(node, &length));
        return PropertyListValue(data == nullptr ? PropertyListData() : PropertyListData(data, data + length));
    }
    case PLIST_DATE: {
        std::int32_t seconds = 0;
        std::int32_t microseconds = 0;
        plist_get_date_val(node, &seconds, &microseconds);
        // Joins the two parts into one number: 10 seconds and 500000 microseconds become 10.5.
        return PropertyListValue(PropertyListDate{seconds + microseconds / 1e6});
    }
    case PLIST_UID: {
        std::uint64_t value = 0;
        plist_get_uid_val(node, &value);
        return PropertyListValue(PropertyListUID{value});
    }
    case PLIST_ARRAY: {
        PropertyListArray items;
        const std::uint32_t count = plist_array_get_size(node);
        items.reserve(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            items.push_back(fromNode(plist_array_get_item(node, i)));
        }
        return PropertyListValue(std::move(items));
    }
    case PLIST_DICT: {
        std::vector<PropertyListDictionary::Entry> entries;
        plist_dict_iter iterator = nullptr;
        plist_dict_new_iter(node, &iterator);
        // The iterator is the caller's to free, and fromNode() may throw inside the loop, so it is
        // owned before the first step.
        std::unique_ptr<void, decltype(&std::free)> ownedIterator(iterator, &std::free);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(node, iterator, &key, &item);
            // Each step hands out a newly allocated key. It is owned before the item is examined,
            // so that neither the break nor an exception leaks it.
            std::unique_ptr<char, decltype(&std::free)> ownedKey(key, &std::free);
            // A null item marks the end of the dictionary.
            if (item == nullptr) {
                break;
            }
            entries.emplace_back(key == nullptr ? "" : key, fromNode(item));
        }
        return PropertyListValue(PropertyListDictionary::fromEntries(std::move(entries)));
    }
    default: malformed("unsupported property list value");
    }
}

Node toNode(const PropertyListValue& value, std::size_t depth);

// Visitor over PropertyListValue's storage with one overload for each kind. depth is the level of
// the value being made; the container overloads pass depth + 1 to toNode() for their items.
struct NodeMaker {
    std::size_t depth;

    Node operator()(const std::string& text) const { return Node(plist_new_string(text.c_str())); }
    Node operator()(const PropertyListData& data) const
    {
        return Node(plist_new_data(reinterpret_cast<const char*>(data.data()), data.size()));
    }
    // Keeps the bit pattern, so -1 is handed over as 2^64 - 1; the cast in fromNode() is the
    // inverse.
    Node operator()(std::int64_t integer) const { return Node(plist_new_uint(static_cast<std::uint64_t>(integer))); }
    Node operator()(double real) const { return Node(plist_new_real(real)); }
    Node operator()(bool boolean) const { return Node(plist_new_bool(boolean ? 1 : 0)); }
    Node operator()(const PropertyListDate& date) const
    {
        // Rounding down keeps the microseconds from being negative before 2001: -0.25 becomes -1
        // second and 750000 microseconds.
        const double whole = std::floor(date.seconds);
        // Must precede the cast to 32 bits, which is undefined for a double out of range. NaN and
        // infinities are caught by isfinite().
        if (!std::isfinite(whole) || whole < std::numeric_limits<std::int32_t>::min() || whole > std::numeric_limits<std::int32_t>::max()) {
            writeFailed("date outside the writable range");
        }
        const auto microseconds = static_cast<std::int32_t>(std::lround((date.seconds - whole) * 1e6));
        return Node(plist_new_date(static_cast<std::int32_t>(whole), microseconds));
    }
    Node operator()(const PropertyListUID& uid) const { return Node(plist_new_uid(uid.index)); }
    Node operator()(const PropertyListArray& items) const
    {
        Node node(plist_new_array());
        for (const PropertyListValue& item : items) {
            // release() passes ownership to the array. If toNode() throws instead, node still owns
            // the array and frees it with the items already appended.
            plist_array_append_item(node.get(), toNode(item, depth + 1).release());
        }
        return node;
    }
    Node operator()(const PropertyListDictionary& entries) const
    {
        Node node(plist_new_dict());
        for (const auto& [key, item] : entries) {
            // Ownership passes to the dictionary as it does for arrays.
            plist_dict_set_item(node.get(), key.c_str(), toNode(item, depth + 1).release());
        }
        return node;
    }
};

Node toNode(const PropertyListValue& value, std::size_t depth)
{
    // Bounds the mutual recursion with NodeMaker, the root being level 1. A value built in memory
    // has passed no reader's check, so the limit is enforced here.
    if (depth > PropertyListLimits{}.maxDepth) {
        writeFailed("containers nested too deeply");
    }
    // plist_new_string() takes a C string and would silently cut the text at the NUL.
    if (const auto* text = value.as<std::string>(); text != nullptr && text->find('\0') != std::string::npos) {
        writeFailed("text with a NUL character");
    }
    Node node = std::visit(NodeMaker{depth}, value.storage());
    // With this check the container overloads never append a null node.
    if (!node) {
        writeFailed("libplist could not create a value");
    }
    return node;
}

// The length test must come first, as memcmp() reads 8 bytes. The magic's own terminating NUL is
// not compared.
bool isBinary(std::span<const std::uint8_t> bytes) { return bytes.size() >= 8 && std::memcmp(bytes.data(), kBinaryMagic, 8) == 0; }

} // namespace

PropertyListValue propertyList(std::span<const std::uint8_t> bytes, const PropertyListLimits& limits)
{
    // Comes before any parsing, for both formats. Under the default limit of 64 MB it also keeps
    // the size within the 32 bits that plist_from_bin() takes.
    if (bytes.size() > limits.maxBytes) {
        throw PropertyListError(PropertyListError::Case::tooLarge,
                                "property list larger than " + std::to_string(limits.maxBytes) + " bytes");
    }
    if (!isBinary(bytes)) {
        return detail::readXMLPropertyList(bytes, limits);
    }
    // Must run before plist_from_bin(), whose recursion, expansion of shared objects and
    // assertions on keys rely on the input having been checked.
    detail::checkBinaryPropertyList(bytes, limits);
    plist_t root = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(bytes.data()), static_cast<std::uint32_t>(bytes.size()), &root);
    Node owned(root);
    if (!owned) {
        malformed("binary property list: libplist refused it");
    }
    // fromNode() copies texts and data, so the result does not depend on the tree freed on return.
    return fromNode(owned.get());
}

std::vector<std::uint8_t> binaryData(const PropertyListValue& value)
{
    Node root = toNode(value, 1);
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root.get(), &bytes, &length);
    // libplist allocates the buffer and leaves it to the caller; owning it here frees it on the
    // throw below and after the copy.
    std::unique_ptr<char, decltype(&std::free)> owned(bytes, &std::free);
    if (bytes == nullptr || length == 0) {
        writeFailed("libplist could not write the list");
    }
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

} // namespace platform::PropertyListSerialization

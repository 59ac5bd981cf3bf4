/*
 * Implements the insertion-ordered dictionary as a plain vector of entries. Lookup is a linear
 * scan, which set() and the comparison build on, while fromEntries() uses a temporary hash index
 * so that large inputs do not cost quadratic time.
 */
#include "Platform/PropertyList/PropertyListValue.hpp"

#include <algorithm>
#include <unordered_map>

namespace platform {

const PropertyListValue* PropertyListDictionary::find(std::string_view key) const
{
    auto found = std::find_if(entries_.begin(), entries_.end(), [key](const Entry& entry) { return entry.first == key; });
    return found == entries_.end() ? nullptr : &found->second;
}

PropertyListValue* PropertyListDictionary::find(std::string_view key)
{
    // Casting the const away is allowed because this object is itself not const.
    return const_cast<PropertyListValue*>(std::as_const(*this).find(key));
}

void PropertyListDictionary::set(std::string_view key, PropertyListValue value)
{
    if (PropertyListValue* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    entries_.emplace_back(std::string(key), std::move(value));
}

PropertyListDictionary PropertyListDictionary::fromEntries(std::vector<Entry> entries)
{
    PropertyListDictionary dictionary;
    dictionary.entries_.reserve(entries.size());
    std::unordered_map<std::string, std::size_t> positions;
    positions.reserve(entries.size());
    for (auto& [key, value] : entries) {
        // The index keeps its own copy of the key, so the original can be moved below. A repeated
        // key keeps its first position and takes the last value: a=1, b=2, a=3 gives a=3, b=2.
        const auto [at, added] = positions.try_emplace(key, dictionary.entries_.size());
        if (added) {
            dictionary.entries_.emplace_back(std::move(key), std::move(value));
        } else {
            dictionary.entries_[at->second].second = std::move(value);
        }
    }
    return dictionary;
}

// Key order does not make two dictionaries different.
bool operator==(const PropertyListDictionary& a, const PropertyListDictionary& b)
{
    // Without this, {a} would equal {a, b}, as only a's entries are looked up.
    if (a.size() != b.size()) {
        return false;
    }
    return std::all_of(a.begin(), a.end(), [&b](const PropertyListDictionary::Entry& entry) {
        const PropertyListValue* other = b.find(entry.first);
        return other != nullptr && *other == entry.second;
    });
}

} // namespace platform

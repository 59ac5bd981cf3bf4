#include "Platform/PropertyList/PropertyListValue.hpp"

#include <algorithm>

namespace platform {

const PropertyListValue* PropertyListDictionary::find(std::string_view key) const
{
    auto found = std::find_if(entries_.begin(), entries_.end(), [key](const Entry& entry) { return entry.first == key; });
    return found == entries_.end() ? nullptr : &found->second;
}

PropertyListValue* PropertyListDictionary::find(std::string_view key)
{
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

// Key order does not make two dictionaries different.
bool operator==(const PropertyListDictionary& a, const PropertyListDictionary& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    return std::all_of(a.begin(), a.end(), [&b](const PropertyListDictionary::Entry& entry) {
        const PropertyListValue* other = b.find(entry.first);
        return other != nullptr && *other == entry.second;
    });
}

} // namespace platform

#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

class PropertyListValue;

// A keyed-archive reference: an index into the archive's object table. Its own
// kind so that it is never mistaken for (or written back as) an integer.
struct PropertyListUID {
    std::uint64_t index = 0;
    friend bool operator==(const PropertyListUID&, const PropertyListUID&) = default;
};

// Seconds since 2001-01-01 00:00:00 UTC, the format's reference date.
struct PropertyListDate {
    double seconds = 0;
    friend bool operator==(const PropertyListDate&, const PropertyListDate&) = default;
};

using PropertyListData = std::vector<std::uint8_t>;
using PropertyListArray = std::vector<PropertyListValue>;

// A dictionary with text keys that keeps its keys in the order they were read
// or added, so that what a caller does not touch is written back as it came.
class PropertyListDictionary {
public:
    using Entry = std::pair<std::string, PropertyListValue>;

    [[nodiscard]] const PropertyListValue* find(std::string_view key) const;
    [[nodiscard]] PropertyListValue* find(std::string_view key);
    [[nodiscard]] bool contains(std::string_view key) const { return find(key) != nullptr; }
    // Replaces the value in place when the key exists, else appends it.
    void set(std::string_view key, PropertyListValue value);
    // The entries set one after another, in linear time: how a reader builds a
    // dictionary of any size from a file.
    [[nodiscard]] static PropertyListDictionary fromEntries(std::vector<Entry> entries);

    // Defined below, where PropertyListValue is complete.
    [[nodiscard]] std::size_t size() const noexcept;
    [[nodiscard]] bool empty() const noexcept;
    [[nodiscard]] std::vector<Entry>::const_iterator begin() const noexcept;
    [[nodiscard]] std::vector<Entry>::const_iterator end() const noexcept;
    [[nodiscard]] std::vector<Entry>::iterator begin() noexcept;
    [[nodiscard]] std::vector<Entry>::iterator end() noexcept;

    friend bool operator==(const PropertyListDictionary& a, const PropertyListDictionary& b);

private:
    std::vector<Entry> entries_;
};

// One value of a property list. Integers are signed 64-bit, as the binary
// format stores them.
class PropertyListValue {
public:
    using Storage = std::variant<std::string, PropertyListData, std::int64_t, double, bool, PropertyListDate, PropertyListArray,
                                 PropertyListDictionary, PropertyListUID>;

    PropertyListValue() = default;
    PropertyListValue(std::string text) : storage_(std::move(text)) {}
    PropertyListValue(const char* text) : storage_(std::string(text)) {}
    PropertyListValue(PropertyListData data) : storage_(std::move(data)) {}
    PropertyListValue(std::int64_t integer) : storage_(integer) {}
    PropertyListValue(double real) : storage_(real) {}
    PropertyListValue(bool boolean) : storage_(boolean) {}
    PropertyListValue(PropertyListDate date) : storage_(date) {}
    PropertyListValue(PropertyListArray array) : storage_(std::move(array)) {}
    PropertyListValue(PropertyListDictionary dictionary) : storage_(std::move(dictionary)) {}
    PropertyListValue(PropertyListUID uid) : storage_(uid) {}

    [[nodiscard]] const Storage& storage() const noexcept { return storage_; }

    // The value when it is of that kind, else null.
    template <typename T>
    [[nodiscard]] const T* as() const noexcept
    {
        return std::get_if<T>(&storage_);
    }
    template <typename T>
    [[nodiscard]] T* as() noexcept
    {
        return std::get_if<T>(&storage_);
    }

    friend bool operator==(const PropertyListValue&, const PropertyListValue&) = default;

private:
    Storage storage_ = std::string();
};

inline std::size_t PropertyListDictionary::size() const noexcept { return entries_.size(); }
inline bool PropertyListDictionary::empty() const noexcept { return entries_.empty(); }
inline std::vector<PropertyListDictionary::Entry>::const_iterator PropertyListDictionary::begin() const noexcept
{
    return entries_.begin();
}
inline std::vector<PropertyListDictionary::Entry>::const_iterator PropertyListDictionary::end() const noexcept { return entries_.end(); }
inline std::vector<PropertyListDictionary::Entry>::iterator PropertyListDictionary::begin() noexcept { return entries_.begin(); }
inline std::vector<PropertyListDictionary::Entry>::iterator PropertyListDictionary::end() noexcept { return entries_.end(); }

} // namespace platform

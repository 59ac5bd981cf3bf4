/*
 * Turns an XML property list into a PropertyListValue. The document is parsed first, its <plist>
 * root must hold exactly one element, and Reader then converts that element recursively, with
 * helpers for base64, numbers and dates. The depth is passed down and checked on entering each
 * container. XML errors and bad content are both reported as PropertyListError::malformed, too
 * deep nesting as tooComplex.
 */
#include "Platform/PropertyList/XMLPropertyListReader.hpp"

#include <charconv>
#include <ctime>
#include <string>
#include <string_view>

#include "Platform/PropertyList/PropertyListError.hpp"
#include "Platform/XML/XMLDocument.hpp"

namespace platform::detail {

namespace {

// 2001-01-01T00:00:00Z in Unix time.
constexpr std::int64_t kReferenceDate = 978307200;

[[noreturn]] void malformed(const std::string& why)
{
    throw PropertyListError(PropertyListError::Case::malformed, "XML property list: " + why);
}

// Gathers 6 bits per character and emits a byte whenever 8 are ready. "TWFu" gives 24 bits and so
// 3 bytes; "TQ==" gives 12 bits, hence one byte, and the 4 left over are dropped. Padding and
// whitespace are skipped wherever they stand.
PropertyListData base64(std::string_view text)
{
    PropertyListData bytes;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z') value = c - 'A';
        else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
        else if (c >= '0' && c <= '9') value = c - '0' + 52;
        else if (c == '+') value = 62;
        else if (c == '/') value = 63;
        else if (c == '=' || c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
        else malformed("bad character in data");
        // Bits already emitted move up and finally out of the unsigned buffer. At most 12 bits are
        // pending at a time, and the mask below leaves out the older ones.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<std::uint8_t>((buffer >> bits) & 0xFF));
        }
    }
    return bytes;
}

// Converts the whole text or throws; what names the kind in the message. Surrounding blanks,
// trailing characters and values too large for Number are refused, not trimmed or clamped.
template <typename Number>
Number number(std::string_view text, const char* what)
{
    Number value{};
    const char* first = text.data();
    const char* last = text.data() + text.size();
    // from_chars() does not accept a leading plus sign, so it is stepped over. A lone "+" then
    // leaves nothing to read and is refused.
    if (!text.empty() && text.front() == '+') {
        ++first;
    }
    auto [end, error] = std::from_chars(first, last, value);
    if (error != std::errc() || end != last || first == last) {
        malformed(std::string("bad ") + what + " \"" + std::string(text) + "\"");
    }
    return value;
}

// Expects UTC in the form 2001-01-01T00:00:10Z, which gives 10 seconds.
PropertyListDate date(const std::string& text)
{
    std::tm parts{};
    char zone = 0;
    // All seven conversions must succeed; the seventh takes the zone letter, so a text that ends
    // after the seconds is refused.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &parts.tm_year, &parts.tm_mon, &parts.tm_mday, &parts.tm_hour, &parts.tm_min,
                    &parts.tm_sec, &zone) != 7 ||
        zone != 'Z') {
        malformed("bad date \"" + text + "\"");
    }
    // std::tm counts years from 1900 and months from 0, so January 2001 is 101 and 0.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // timegm() reads the parts as UTC; mktime() would shift the result by the machine's time zone.
    return PropertyListDate{static_cast<double>(static_cast<std::int64_t>(timegm(&parts)) - kReferenceDate)};
}

// Keeps a reference to the limits, which must outlive it.
class Reader {
public:
    explicit Reader(const PropertyListLimits& limits) : limits_(limits) {}

    // Chooses the conversion by element name. depth is the level of this element, 1 for the
    // outermost value; array() and dictionary() call back here with depth + 1.
    PropertyListValue value(const XMLElement& element, std::size_t depth)
    {
        const std::string name = element.name();
        if (name == "dict") return dictionary(element, depth);
        if (name == "array") return array(element, depth);
        if (name == "string") return PropertyListValue(element.stringValue());
        if (name == "integer") return PropertyListValue(number<std::int64_t>(element.stringValue(), "integer"));
        if (name == "real") return PropertyListValue(number<double>(element.stringValue(), "real"));
        if (name == "true") return PropertyListValue(true);
        if (name == "false") return PropertyListValue(false);
        if (name == "data") return PropertyListValue(base64(element.stringValue()));
        if (name == "date") return PropertyListValue(date(element.stringValue()));
        malformed("unknown element <" + name + ">");
    }

private:
    // Called before a container's children are read, so the recursion stops at the limit and not
    // after passing it.
    void enter(std::size_t depth) const
    {
        if (depth > limits_.maxDepth) {
            throw PropertyListError(PropertyListError::Case::tooComplex, "XML property list: nested too deeply");
        }
    }

    PropertyListValue array(const XMLElement& element, std::size_t depth)
    {
        enter(depth);
        PropertyListArray items;
        for (const XMLElement& child : element.childElements()) {
            items.push_back(value(child, depth + 1));
        }
        return PropertyListValue(std::move(items));
    }

    PropertyListValue dictionary(const XMLElement& element, std::size_t depth)
    {
        enter(depth);
        const std::vector<XMLElement> children = element.childElements();
        // Keys and values alternate among the children. An even count guarantees that children[i +
        // 1] exists in the loop; an empty dictionary passes with no pairs.
        if (children.size() % 2 != 0) {
            malformed("a key without a value");
        }
        std::vector<PropertyListDictionary::Entry> pairs;
        pairs.reserve(children.size() / 2);
        for (std::size_t i = 0; i < children.size(); i += 2) {
            if (children[i].name() != "key") {
                malformed("a dictionary value without a key");
            }
            pairs.emplace_back(children[i].stringValue(), value(children[i + 1], depth + 1));
        }
        PropertyListDictionary entries = PropertyListDictionary::fromEntries(std::move(pairs));
        // The XML form of a keyed-archive reference.
        if (entries.size() == 1) {
            // The dictionary becomes a reference only if this is its sole key and its value a
            // non-negative integer. {"CF$UID": 5} turns into index 5, while -1, a text or a second
            // key leaves an ordinary dictionary.
            if (const auto* index = entries.find("CF$UID");
                index != nullptr && index->as<std::int64_t>() && *index->as<std::int64_t>() >= 0) {
                return PropertyListValue(PropertyListUID{static_cast<std::uint64_t>(*index->as<std::int64_t>())});
            }
        }
        return PropertyListValue(std::move(entries));
    }

    const PropertyListLimits& limits_;
};

} // namespace

PropertyListValue readXMLPropertyList(std::span<const std::uint8_t> bytes, const PropertyListLimits& limits)
{
    // Declared outside the try block so that the document stays alive while its elements are read
    // below.
    std::optional<XMLDocument> document;
    try {
        document.emplace(XMLDocument::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    } catch (const XMLError& error) {
        malformed(error.what());
    }
    const std::optional<XMLElement> root = document->rootElement();
    if (!root || root->name() != "plist") {
        malformed("no <plist> root");
    }
    const std::vector<XMLElement> children = root->childElements();
    if (children.size() != 1) {
        malformed("<plist> must hold one value");
    }
    // Reading elements can raise XMLError as well, which is translated here like a parse failure.
    try {
        return Reader(limits).value(children.front(), 1);
    } catch (const XMLError& error) {
        malformed(error.what());
    }
}

} // namespace platform::detail

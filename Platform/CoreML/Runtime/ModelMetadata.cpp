/*
 * Reads metadata.json text into a ModelMetadata. After a nesting check and a parse, one root
 * object is chosen, its three schema lists are converted entry by entry, and its simple values are
 * copied into a flat string map. Shapes and shape ranges arrive as JSON text inside string fields,
 * so they are parsed a second time. Malformed documents and schema entries end in
 * std::runtime_error with a message naming the part at fault.
 */
#include "Platform/CoreML/Runtime/ModelMetadata.hpp"

#include "Platform/Foundation/JSONNesting.hpp"

#include <nlohmann/json.hpp>

#include <charconv>
#include <sstream>

namespace platform::coreml::runtime {

namespace {

using nlohmann::json;

// A missing field and a null one both give an empty string, which callers treat as absent. Numbers
// and booleans are returned as their JSON spelling, so the string "1" and the number 1 both give
// "1". Lists and objects are refused.
std::string stringField(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number() || it->is_boolean()) return it->dump();
    throw std::runtime_error(std::string("metadata field '") + key + "' is not a string");
}

Shape shapeOf(const json& value, const std::string& context)
{
    if (!value.is_array()) throw std::runtime_error(context + " is not a list of sizes");
    Shape shape;
    for (const auto& d : value) {
        // The type is tested first because get() would throw the JSON library's own exception on a
        // non-number. A fractional spelling such as 2.0 is not an integer here; zero is allowed.
        if (!d.is_number_integer() || d.get<std::int64_t>() < 0) throw std::runtime_error(context + " has an invalid size");
        shape.push_back(d.get<std::int64_t>());
    }
    return shape;
}

json parseEmbedded(const std::string& text, const std::string& context)
{
    // The last argument turns off parse exceptions; failure comes back as a discarded value, which
    // allows a message naming the field.
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded()) throw std::runtime_error(context + " is not valid: " + text);
    return value;
}

// "1 × 1...448" style text: one " | "-separated alternative per enumerated shape.
std::vector<Shape> enumeratedShapesOf(const std::string& text)
{
    // "1 × 128 | 1 × 256" gives {1, 128} and {1, 256}. An alternative with anything but plain
    // sizes is dropped without an error, so "1 × 1...448" adds nothing.
    std::vector<Shape> shapes;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t bar = text.find(" | ", start);
        const std::string part = text.substr(start, bar == std::string::npos ? std::string::npos : bar - start);
        Shape shape;
        std::size_t pos = 0;
        bool valid = !part.empty();
        while (valid && pos < part.size()) {
            // The multiplication sign takes two bytes in UTF-8, hence the step of 2 below. In "1 ×
            // 128" it is found at 2, the first size is "1" after trimming, and the search resumes
            // at 4.
            const std::size_t times = part.find("\xC3\x97", pos);
            std::string dim = part.substr(pos, times == std::string::npos ? std::string::npos : times - pos);
            while (!dim.empty() && dim.back() == ' ') dim.pop_back();
            while (!dim.empty() && dim.front() == ' ') dim.erase(dim.begin());
            std::int64_t size = 0;
            // With only digits left, the one way the conversion below can fail is a number too
            // large for 64 bits, which is why that case throws instead of dropping the
            // alternative.
            if (dim.empty() || dim.find_first_not_of("0123456789") != std::string::npos) valid = false;
            else if (std::from_chars(dim.data(), dim.data() + dim.size(), size).ec != std::errc())
                throw std::runtime_error("shape size " + dim + " is too large");
            else shape.push_back(size);
            if (times == std::string::npos) break;
            pos = times + 2;
        }
        if (valid) shapes.push_back(shape);
        if (bar == std::string::npos) break;
        start = bar + 3;
    }
    return shapes;
}

// An absent or null list counts as empty; any other non-list is an error, and one bad entry
// rejects the whole document.
std::vector<FeatureSchema> schemaList(const json& root, const char* key)
{
    std::vector<FeatureSchema> list;
    const auto it = root.find(key);
    if (it == root.end() || it->is_null()) return list;
    if (!it->is_array()) throw std::runtime_error(std::string("metadata '") + key + "' is not a list");
    for (const auto& entry : *it) {
        if (!entry.is_object()) throw std::runtime_error(std::string("metadata '") + key + "' has an entry that is not an object");
        FeatureSchema schema;
        schema.name = stringField(entry, "name");
        if (schema.name.empty()) throw std::runtime_error(std::string("metadata '") + key + "' has an entry without a name");
        schema.type = stringField(entry, "type");
        schema.dataType = stringField(entry, "dataType");
        schema.isOptional = stringField(entry, "isOptional") == "1";
        schema.hasShapeFlexibility = stringField(entry, "hasShapeFlexibility") == "1";
        const std::string context = "shape of '" + schema.name + "'";
        const std::string shape = stringField(entry, "shape");
        // The field holds text such as "[1, 3]". Without it the optional stays unset, which
        // differs from "[]", a shape with no dimensions.
        if (!shape.empty()) schema.shape = shapeOf(parseEmbedded(shape, context), context);
        const std::string range = stringField(entry, "shapeRange");
        if (!range.empty()) {
            const json ranges = parseEmbedded(range, "shape range of '" + schema.name + "'");
            if (!ranges.is_array()) throw std::runtime_error("shape range of '" + schema.name + "' is not a list");
            for (const auto& r : ranges) {
                if (!r.is_array() || r.size() != 2 || !r[0].is_number_integer() || !r[1].is_number_integer()) {
                    throw std::runtime_error("shape range of '" + schema.name + "' has an invalid entry");
                }
                // "[[1, 448], [64, 64]]" gives two ranges, one per pair. Bounds are copied as
                // given, without comparing them, so an upper bound of -1 passes through.
                schema.shapeRange.push_back({r[0].get<std::int64_t>(), r[1].get<std::int64_t>()});
            }
        }
        // Explicit ranges take precedence; the flexibility text is only read for listed shapes
        // when no range was given.
        if (schema.hasShapeFlexibility && schema.shapeRange.empty()) {
            schema.enumeratedShapes = enumeratedShapesOf(stringField(entry, "shapeFlexibility"));
        }
        list.push_back(std::move(schema));
    }
    return list;
}

} // namespace

ModelMetadata parseMetadata(const std::string& jsonText)
{
    // Deeply nested documents would exhaust the stack when the parsed tree is destroyed:
    // at most 64 containers one inside another.
    if (platform::jsonNestsDeeperThan(jsonText, 63)) throw std::runtime_error("metadata.json is nested too deeply");
    json document = json::parse(jsonText, nullptr, false);
    if (document.is_discarded()) throw std::runtime_error("metadata.json is not valid JSON");
    const json* root = &document;
    if (document.is_array()) {
        if (document.empty()) throw std::runtime_error("metadata.json is an empty list");
        // Only the first entry of a list is read. The pointer refers into document, which must
        // outlive every use of root.
        root = &document[0];
    }
    if (!root->is_object()) throw std::runtime_error("metadata.json does not hold an object");
    ModelMetadata metadata;
    metadata.inputs = schemaList(*root, "inputSchema");
    metadata.outputs = schemaList(*root, "outputSchema");
    metadata.states = schemaList(*root, "stateSchema");
    metadata.defaultFunctionName = stringField(*root, "defaultFunctionName");
    for (const auto& [key, value] : root->items()) {
        // Strings are stored without quotes, numbers and booleans as their JSON spelling. Nulls,
        // lists and objects match neither branch, so the schema lists do not end up in this map.
        if (value.is_string()) metadata.fields[key] = value.get<std::string>();
        else if (value.is_number() || value.is_boolean()) metadata.fields[key] = value.dump();
    }
    const auto user = root->find("userDefinedMetadata");
    if (user != root->end() && user->is_object()) {
        for (const auto& [key, value] : user->items()) {
            // The prefix keeps user entries apart from top-level ones: a user "author" becomes
            // "userDefined.author" and does not overwrite "author". Values other than strings are
            // passed over.
            if (value.is_string()) metadata.fields["userDefined." + key] = value.get<std::string>();
        }
    }
    return metadata;
}

} // namespace platform::coreml::runtime

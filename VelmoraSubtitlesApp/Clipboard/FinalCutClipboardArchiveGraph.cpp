// Walks over the object graph: deep copy and reachable data values. Both run
// with an explicit stack, since a payload may chain references far deeper than
// the call stack allows; recursion is used only inside one object's value,
// whose nesting the property-list reader bounds.
#include "VelmoraSubtitlesApp/Clipboard/FinalCutClipboardArchive.hpp"

#include <optional>

namespace velmora::app::FinalCutClipboardArchive {

namespace {

// Objects a copy may add to one table: beyond this the template is hostile.
constexpr std::size_t kMaxObjects = 4u * 1024u * 1024u;

// The references inside a value, in the order a depth-first walk meets them.
void collectReferences(const Value& value, std::vector<std::uint64_t>& references)
{
    if (const auto index = uidIndex(&value)) {
        references.push_back(*index);
    } else if (const auto* dictionary = value.as<Dictionary>()) {
        for (const auto& entry : *dictionary) {
            collectReferences(entry.second, references);
        }
    } else if (const auto* array = value.as<platform::PropertyListArray>()) {
        for (const Value& item : *array) {
            collectReferences(item, references);
        }
    }
}

std::vector<std::uint64_t> referencesIn(const Value& value)
{
    std::vector<std::uint64_t> references;
    collectReferences(value, references);
    return references;
}

bool isClassDescription(const Value& object)
{
    const auto* dictionary = object.as<Dictionary>();
    return dictionary != nullptr && dictionary->contains("$classname");
}

// Objects that a copy refers to as they are: the null object, indices outside
// the source table and class descriptions.
bool isShared(std::uint64_t index, const Objects& source)
{
    return index == 0 || index >= source.size() || isClassDescription(source[index]);
}

Value remapped(const Value& value, const IndexMapping& mapping)
{
    if (const auto index = uidIndex(&value)) {
        auto found = mapping.find(*index);
        return Value(platform::PropertyListUID{found == mapping.end() ? *index : found->second});
    }
    if (const auto* dictionary = value.as<Dictionary>()) {
        Dictionary copy;
        for (const auto& [key, item] : *dictionary) {
            copy.set(key, remapped(item, mapping));
        }
        return Value(std::move(copy));
    }
    if (const auto* array = value.as<platform::PropertyListArray>()) {
        platform::PropertyListArray copy;
        copy.reserve(array->size());
        for (const Value& item : *array) {
            copy.push_back(remapped(item, mapping));
        }
        return Value(std::move(copy));
    }
    return value;
}

struct Pending {
    std::vector<std::uint64_t> references;
    std::size_t next = 0;
};

// Depth first over references, starting with `start` in order: `enter` gets
// each index met and returns the references of the object when the walk is
// to go inside it.
template <typename Enter>
void walkReferences(std::vector<std::uint64_t> start, Enter enter)
{
    std::vector<Pending> stack;
    stack.push_back(Pending{std::move(start)});
    while (!stack.empty()) {
        Pending& top = stack.back();
        if (top.next == top.references.size()) {
            stack.pop_back();
            continue;
        }
        const std::uint64_t index = top.references[top.next++];
        if (std::optional<std::vector<std::uint64_t>> inside = enter(index)) {
            stack.push_back(Pending{std::move(*inside)});
        }
    }
}

} // namespace

std::uint64_t cloneObject(std::uint64_t index, const Objects& source, Objects& destination, IndexMapping& mapping)
{
    if (auto found = mapping.find(index); found != mapping.end()) {
        return found->second;
    }
    if (isShared(index, source)) {
        return index;
    }
    // Each object gets its new index (and a "$null" placeholder) when the walk
    // first meets it, before anything inside it, so that references back to
    // it resolve; the values are filled in once every index is known.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> copies;
    walkReferences({index}, [&](std::uint64_t from) -> std::optional<std::vector<std::uint64_t>> {
        if (mapping.contains(from) || isShared(from, source)) {
            return std::nullopt;
        }
        if (destination.size() >= kMaxObjects) {
            throw FinalCutClipboardArchiveError(FinalCutClipboardArchiveError::Case::invalidInnerArchive);
        }
        const std::uint64_t to = destination.size();
        mapping.emplace(from, to);
        destination.emplace_back("$null");
        copies.emplace_back(from, to);
        return referencesIn(source[from]);
    });
    for (const auto& [from, to] : copies) {
        destination[to] = remapped(source[from], mapping);
    }
    return mapping.at(index);
}

Value cloneValue(const Value& value, const Objects& source, Objects& destination, IndexMapping& mapping)
{
    for (std::uint64_t index : referencesIn(value)) {
        cloneObject(index, source, destination, mapping);
    }
    return remapped(value, mapping);
}

void collectReachableDataIndices(const Value& value, const Objects& objects, std::unordered_set<std::uint64_t>& visited,
                                 std::vector<std::size_t>& result)
{
    walkReferences(referencesIn(value), [&](std::uint64_t index) -> std::optional<std::vector<std::uint64_t>> {
        if (index >= objects.size() || !visited.insert(index).second) {
            return std::nullopt;
        }
        if (objects[index].as<platform::PropertyListData>() != nullptr) {
            result.push_back(static_cast<std::size_t>(index));
            return std::nullopt;
        }
        return referencesIn(objects[index]);
    });
}

} // namespace velmora::app::FinalCutClipboardArchive

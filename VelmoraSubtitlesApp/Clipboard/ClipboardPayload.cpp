/*
 * Unwraps and rewraps a payload of two nested property lists: the outer dictionary holds the inner
 * one as bytes under one key, and the inner one holds the object table. decode() works from the
 * outside in and moves the table out for editing, while encode() works from the inside out.
 */
#include "VelmoraSubtitlesApp/Clipboard/ClipboardPayload.hpp"

#include "Platform/PropertyList/PropertyListSerialization.hpp"
#include "VelmoraSubtitlesApp/Clipboard/FinalCutClipboardArchiveError.hpp"

namespace velmora::app::detail {

namespace {

constexpr const char* kPayloadKey = "ffpasteboardobject";
constexpr const char* kObjectsKey = "$objects";

using Error = FinalCutClipboardArchiveError;

// `failure` names the layer being read: bytes that do not parse and a root that is not a
// dictionary are both reported as that case.
platform::PropertyListDictionary rootDictionary(std::span<const std::uint8_t> bytes, Error::Case failure)
{
    platform::PropertyListValue root;
    try {
        root = platform::PropertyListSerialization::propertyList(bytes);
    } catch (const platform::PropertyListError&) {
        throw Error(failure);
    }
    auto* dictionary = root.as<platform::PropertyListDictionary>();
    if (dictionary == nullptr) {
        throw Error(failure);
    }
    return std::move(*dictionary);
}

} // namespace

ClipboardPayload ClipboardPayload::decode(std::span<const std::uint8_t> bytes)
{
    ClipboardPayload payload;
    payload.outer = rootDictionary(bytes, Error::Case::invalidOuterArchive);
    const auto* data = payload.outer.find(kPayloadKey);
    // A missing key and a value that is not data fail alike.
    if (data == nullptr || data->as<platform::PropertyListData>() == nullptr) {
        throw Error(Error::Case::invalidOuterArchive);
    }
    payload.inner = rootDictionary(*data->as<platform::PropertyListData>(), Error::Case::invalidInnerArchive);
    auto* objects = payload.inner.find(kObjectsKey);
    if (objects == nullptr || objects->as<platform::PropertyListArray>() == nullptr) {
        throw Error(Error::Case::invalidInnerArchive);
    }
    payload.objects = std::move(*objects->as<platform::PropertyListArray>());
    // The table lives in `objects` while it is edited; encode() puts it back.
    *objects = platform::PropertyListArray();
    return payload;
}

std::vector<std::uint8_t> ClipboardPayload::encode() &&
{
    try {
        // The table must be back before the inner layer is serialised, or the empty array left by
        // decode() would be written. Both steps change the payload, which is why encode() consumes
        // it.
        inner.set(kObjectsKey, std::move(objects));
        outer.set(kPayloadKey, platform::PropertyListSerialization::binaryData(inner));
        return platform::PropertyListSerialization::binaryData(outer);
    } catch (const platform::PropertyListError&) {
        throw Error(Error::Case::invalidInnerArchive);
    }
}

} // namespace velmora::app::detail

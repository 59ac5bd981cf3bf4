/*
 * Turns archive errors into values a test can compare, makes plain subtitle drafts and reads
 * strings out of an object table by following references.
 */
#pragma once

// Shared helpers of the pasteboard codec tests.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "Platform/PropertyList/PropertyListSerialization.hpp"
#include "VelmoraSubtitlesApp/Clipboard/FinalCutClipboardArchive.hpp"
#include "tests/Support/ClipboardPayloadBuilder.hpp"

namespace velmora::app::testing {

using testsupport::ClipboardPayloadBuilder;
namespace Archive = FinalCutClipboardArchive;
using ErrorCase = FinalCutClipboardArchiveError::Case;
using platform::PropertyListArray;
using platform::PropertyListData;
using platform::PropertyListDictionary;
using platform::PropertyListValue;
namespace Serialization = platform::PropertyListSerialization;

// The case the call throws, or none.
inline std::optional<ErrorCase> errorOf(const std::function<void()>& call)
{
    // Exceptions of other types pass through to the test.
    try {
        call();
    } catch (const FinalCutClipboardArchiveError& error) {
        return error.kind();
    }
    return std::nullopt;
}

// Other fields, the words among them, keep their defaults.
inline SubtitleDraft draft(std::string text, double start, double end)
{
    SubtitleDraft result;
    result.text = std::move(text);
    result.start = start;
    result.end = end;
    return result;
}

// A reference that leads to no string yields a placeholder text, so a comparison fails readably
// instead of dereferencing null.
inline std::string textAt(const Archive::Objects& objects, const Archive::Value* reference)
{
    const std::string* text = Archive::referencedString(reference, objects);
    return text == nullptr ? std::string("<none>") : *text;
}

inline const Archive::Dictionary& dictionaryAt(const Archive::Objects& objects, std::size_t index)
{
    // at() throws for an index past the table; the entry itself has to be a dictionary, as the
    // cast result is dereferenced directly.
    return *objects.at(index).as<Archive::Dictionary>();
}

inline std::string displayNameAt(const Archive::Objects& objects, std::size_t index)
{
    return textAt(objects, dictionaryAt(objects, index).find("displayName"));
}

} // namespace velmora::app::testing

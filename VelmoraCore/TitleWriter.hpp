#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/XML/XMLDocument.hpp"
#include "Platform/XML/XMLElement.hpp"
#include "VelmoraCore/EditJournal.hpp"
#include "VelmoraCore/KaraokeGradientSettings.hpp"
#include "VelmoraCore/SubtitleInsertionResult.hpp"
#include "VelmoraCore/SubtitlePhrase.hpp"
#include "VelmoraCore/SubtitleTitleStyle.hpp"
#include "VelmoraCore/TitleInsertion.hpp"

// Writing titles into a project's XML tree: the effect resources they use,
// the subtitle titles connected to the storyline clips with their text
// styles, the Custom divider titles, and single plain titles on the spine.
// The animated parts come from TitleAnimation. Not thread-safe: one call per
// tree at a time.
namespace velmora::TitleWriter {

// FCPXMLDocument::insertSubtitles, on the document's tree: one title per
// phrase connected to the storyline clip under it. A phrase that starts
// outside every clip is moved onto the nearest clip's edge only when no
// other title of this call covers that frame of its lane.
SubtitleInsertionResult insertSubtitles(platform::XMLDocument& document, const std::vector<SubtitlePhrase>& phrases,
                                        std::string_view templateUID, std::int64_t lane, SubtitleTitleStyle style,
                                        std::string_view basicFontName,
                                        const std::optional<KaraokeGradientSettings>& karaokeSettings = std::nullopt);

// FCPXMLDocument::insertBasicTitle, on the document's tree: one plain title
// appended to the first timeline spine.
void insertBasicTitle(platform::XMLDocument& document, const TitleInsertion& insertion, std::string_view templateUID);

// The id of the first effect resource with this uid, or of a new one
// appended to the resources (and to the journal) under the first "rN" id
// that the document does not use anywhere.
std::string ensureTitleEffect(platform::XMLDocument& document, platform::XMLElement& resources, std::string_view uid, std::string_view name,
                              EditJournal& journal);

// Connects the item to the anchor: before the anchor's first marker,
// keyword, filter, metadata... child, where Final Cut Pro expects connected
// items, else last.
void insertAnchoredTitle(const platform::XMLElement& item, platform::XMLElement& anchor, EditJournal& journal);

} // namespace velmora::TitleWriter

/*
 * Gives the project document tests readable failure output, file helpers and ready-made FCPXML
 * text. The two builders return strings: projectDocument wraps caller-supplied fragments, while
 * interviewProject fills a fixed edit with file URLs made by fileURL. loadDocument then writes
 * such a string to disk through writeFile and parses it from that path. Because the helpers live
 * in velmora::testing, code inside velmora that sees this header has to write ::testing to reach
 * GoogleTest.
 */
#pragma once

// Temporary folders, files and FCPXML documents in the shapes Final Cut Pro
// exports, for the project document tests.


#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <string_view>

#include "VelmoraCore/FCPXMLDocument.hpp"
#include "VelmoraCore/MediaAsset.hpp"
#include "VelmoraCore/TimelineMediaSlice.hpp"
#include "tests/Support/ReadFile.hpp"
#include "tests/Support/TemporaryFolder.hpp"

namespace velmora {

// GoogleTest finds PrintTo by argument-dependent lookup, so the overload has to stay in the
// namespace of MediaAsset. Absent optional values print as "-", which keeps a missing duration
// distinct from a zero one.
inline void PrintTo(const MediaAsset& asset, std::ostream* os)
{
    *os << "{" << asset.id << ", " << asset.name << ", " << asset.url << ", start " << asset.start.fcpxmlString() << ", duration "
        << (asset.duration ? asset.duration->fcpxmlString() : "-") << ", hasAudio " << asset.hasAudio << ", channels "
        << (asset.audioChannels ? std::to_string(*asset.audioChannels) : "-") << ", rate "
        << (asset.audioRate ? std::to_string(*asset.audioRate) : "-") << "}";
}

// Prints the asset by id alone to keep a failing slice on one short line. An absent role shows as
// "-".
inline void PrintTo(const TimelineMediaSlice& slice, std::ostream* os)
{
    *os << "{" << slice.asset.id << ", " << slice.clipName << ", at " << slice.timelineStart.fcpxmlString() << ", source "
        << slice.sourceTimecode.fcpxmlString() << ", offset " << slice.mediaOffset.fcpxmlString() << ", duration "
        << slice.duration.fcpxmlString() << ", role " << slice.role.value_or("-") << "}";
}

namespace testing {

namespace fs = std::filesystem;

using TemporaryFolder = testsupport::TemporaryFolder;

inline void writeFile(const fs::path& path, std::string_view content)
{
    // Lets callers name files in subfolders that do not exist yet; folders already present are
    // left as they are.
    fs::create_directories(path.parent_path());
    // Binary mode keeps line endings and UTF-8 bytes exactly as given. The stream is a temporary,
    // so it is flushed and closed at the end of this statement and the file can be read straight
    // after the call. An existing file is replaced.
    std::ofstream(path, std::ios::binary) << content;
}

// Writes the document text into the folder and loads it from there.
inline FCPXMLDocument loadDocument(const TemporaryFolder& folder, const std::string& xml, const char* name = "project.fcpxml")
{
    // Two calls with the same folder and name write to the same file, so a test that needs both
    // files on disk must pass different names.
    writeFile(folder / name, xml);
    return FCPXMLDocument(folder / name);
}

using testsupport::readFile;

// "file://" and the path with every byte outside the unreserved set and "/"
// percent-escaped, as Final Cut Pro writes media-rep sources.
inline std::string fileURL(const fs::path& path)
{
    static const char* hex = "0123456789ABCDEF";
    std::string url = "file://";
    // The loop variable must be unsigned. Bytes of non-ASCII characters are 0x80 or above, and as
    // a signed char they would turn negative and index before the start of the hex table.
    for (unsigned char c : path.string()) {
        // Explicit ASCII ranges keep the result independent of the current locale, which isalnum
        // would not.
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' || c == '-' || c == '.' ||
                     c == '_' || c == '~';
        if (plain) {
            url.push_back(static_cast<char>(c));
        } else {
            url.push_back('%');
            // High four bits first, then the low four. The Cyrillic "И" is the two UTF-8 bytes D0
            // 98 and so becomes "%D0%98".
            url.push_back(hex[c >> 4]);
            url.push_back(hex[c & 15]);
        }
    }
    return url;
}

// A whole document around the given resources and primary storyline.
inline std::string projectDocument(std::string_view resources, std::string_view spine,
                                   std::string_view sequenceAttributes = "format=\"r1\" duration=\"30s\"",
                                   std::string_view version = "1.11")
{
    // The arguments are pasted in as they are, without escaping, so callers must pass well-formed
    // XML fragments. The default sequence attributes refer to format r1, which the resources have
    // to define if that reference is to resolve.
    std::string document = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n\n<fcpxml version=\"";
    document += version;
    document += "\">\n    <resources>\n";
    document += resources;
    document += "\n    </resources>\n    <library>\n        <event name=\"Day 1\">\n"
                "            <project name=\"Interview\">\n                <sequence ";
    document += sequenceAttributes;
    // These attributes follow the caller's own. Passing tcStart, tcFormat, audioLayout or
    // audioRate in sequenceAttributes would duplicate one, and XML forbids that. An empty argument
    // still leaves a valid tag.
    document += " tcStart=\"0s\" tcFormat=\"NDF\" audioLayout=\"stereo\" audioRate=\"48k\">\n"
                "                    <spine>\n";
    document += spine;
    document += "\n                    </spine>\n                </sequence>\n            </project>\n"
                "        </event>\n    </library>\n</fcpxml>\n";
    return document;
}

// A Final Cut Pro 1.11 export of a small interview edit. Media live in
// media/: "Interview A.mov", "Интервью Б.mov" (with a proxy), "B-roll.mov"
// (no audio) and "Music.m4a", used inside a compound clip. The project's
// primary storyline: asset clip Interview A 0-10 s (source 3605 s, with a
// connected B-roll clip and a connected title), gap 10-12 s, clip with nested
// video/audio 12-17 s, the compound's ref-clip 17-25 s, asset clip
// Интервью Б 25-30 s (audio 4 s from 6 s).
inline std::string interviewProject(const fs::path& media)
{
    // This asset starts at 3600 s, so the clip's source start of 3605 s lies 5 s into the file.
    // Code that ignores the asset start would look an hour too far.
    std::string a = fileURL(media / "Interview A.mov");
    std::string b = fileURL(media / "Интервью Б.mov");
    // Same file name as the original but in another folder. The proxy is listed before the
    // original in the asset, so a reader that simply takes the first media-rep ends up with the
    // wrong file.
    std::string proxy = fileURL(media / "Proxy Media" / "Интервью Б.mov");
    std::string broll = fileURL(media / "B-roll.mov");
    // The clip using this asset sits at 0 s inside the compound's own sequence. The ref-clip at 17
    // s moves it to 17-25 s on the project timeline.
    std::string music = fileURL(media / "Music.m4a");
    // The raw strings need the xml delimiter because the text itself contains a parenthesis
    // followed by a quote, as in "(Rec. 709)", which would end a plain raw string. Offsets of
    // connected items count in the source time of their parent: the B-roll offset of 3606 s under
    // a clip starting at 3605 s means 1 s on the timeline, and the title at 3607 s means 2 s. In
    // the last clip the audio starts at 6 s against a video start of 5 s, so it is heard from 26 s
    // to 30 s.
    return R"xml(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>

<fcpxml version="1.11">
    <resources>
        <format id="r1" name="FFVideoFormat1080p2997" frameDuration="1001/30000s" width="1920" height="1080" colorSpace="1-1-1 (Rec. 709)"/>
        <format id="r3" name="FFVideoFormat3840x2160p25" frameDuration="100/2500s" width="3840" height="2160" colorSpace="1-1-1 (Rec. 709)"/>
        <asset id="r2" name="Interview A" uid="6A1C0D3F1B2E4C5D8E9F0A1B2C3D4E5F" start="3600s" duration="120s" hasVideo="1" format="r3" hasAudio="1" videoSources="1" audioSources="1" audioChannels="2" audioRate="48000">
            <media-rep kind="original-media" sig="6A1C0D3F1B2E4C5D8E9F0A1B2C3D4E5F" src=")xml" +
           a + R"xml(">
                <bookmark>Ym9vawAAAAAAAAAQ</bookmark>
            </media-rep>
            <metadata>
                <md key="com.apple.proapps.mio.ingestDate" value="2024-02-12 10:00:00 +0300"/>
            </metadata>
        </asset>
        <asset id="r4" name="Интервью Б" uid="0F1E2D3C4B5A69788796A5B4C3D2E1F0" start="0s" duration="60s" hasVideo="1" format="r1" hasAudio="1" videoSources="1" audioSources="1" audioChannels="1" audioRate="44100">
            <media-rep kind="proxy-media" sig="0F1E2D3C4B5A69788796A5B4C3D2E1F1" src=")xml" +
           proxy + R"xml("/>
            <media-rep kind="original-media" sig="0F1E2D3C4B5A69788796A5B4C3D2E1F0" src=")xml" +
           b + R"xml("/>
        </asset>
        <asset id="r5" name="B-roll" uid="11111111111111111111111111111111" start="0s" duration="30s" hasVideo="1" format="r1" videoSources="1">
            <media-rep kind="original-media" sig="11111111111111111111111111111111" src=")xml" +
           broll + R"xml("/>
        </asset>
        <asset id="r6" name="Music" uid="22222222222222222222222222222222" start="0s" duration="180s" hasAudio="1" audioSources="1" audioChannels="2" audioRate="44100">
            <media-rep kind="original-media" sig="22222222222222222222222222222222" src=")xml" +
           music + R"xml("/>
        </asset>
        <media id="r7" name="Compound Clip" uid="33333333333333333333333333333333" modDate="2024-02-12 10:05:00 +0300">
            <sequence format="r1" duration="8s" tcStart="0s" tcFormat="NDF" audioLayout="stereo" audioRate="48k">
                <spine>
                    <asset-clip ref="r6" offset="0s" name="Music" duration="8s" audioRole="music"/>
                </spine>
            </sequence>
        </media>
        <effect id="r8" name="Basic Title" uid=".../Titles.localized/Bumper:Opener.localized/Basic Title.localized/Basic Title.moti"/>
    </resources>
    <library location="file:///Users/editor/Movies/Untitled.fcpbundle/">
        <event name="12.02.24" uid="44444444444444444444444444444444">
            <project name="Интервью — финал" uid="55555555555555555555555555555555" modDate="2024-02-12 10:10:00 +0300">
                <sequence format="r3" duration="30s" tcStart="0s" tcFormat="NDF" audioLayout="stereo" audioRate="48k">
                    <spine>
                        <asset-clip ref="r2" offset="0s" name="Interview A" start="3605s" duration="10s" format="r3" tcFormat="NDF" audioRole="dialogue">
                            <asset-clip ref="r5" lane="1" offset="3606s" name="B-roll" start="0s" duration="2s" format="r1"/>
                            <title ref="r8" lane="2" offset="3607s" name="Анна - Basic Title" start="3600s" duration="2s">
                                <text>
                                    <text-style ref="ts1">Анна</text-style>
                                </text>
                                <text-style-def id="ts1">
                                    <text-style font="Helvetica" fontSize="63" fontFace="Regular" fontColor="1 1 1 1" alignment="center"/>
                                </text-style-def>
                            </title>
                        </asset-clip>
                        <gap name="Gap" offset="10s" start="3600s" duration="2s"/>
                        <clip name="Интервью Б (клип)" offset="12s" duration="5s" start="10s" format="r1" tcFormat="NDF">
                            <video ref="r4" offset="10s" start="10s" duration="5s">
                                <audio lane="-1" ref="r4" offset="10s" start="10s" duration="5s" role="dialogue"/>
                            </video>
                        </clip>
                        <ref-clip ref="r7" offset="17s" name="Compound Clip" duration="8s"/>
                        <asset-clip ref="r4" offset="25s" name="Интервью Б" start="5s" duration="5s" audioStart="6s" audioDuration="4s" format="r1" audioRole="dialogue.dialogue-1"/>
                    </spine>
                </sequence>
            </project>
        </event>
    </library>
</fcpxml>
)xml";
}

} // namespace testing
} // namespace velmora

/*
 * Builds an FCPXML document as text in one pass: a resources section with one asset per clip, then
 * a single spine whose clips point back to those assets by id. Both loops have to number the ids
 * alike, r0 to r(clips - 1), or a clip would refer to an asset that isn't there.
 */
#pragma once

// The long project the timeline benchmarks share: `clips` interview clips,
// each with a connected title, four seconds apart.
#include <sstream>
#include <string>

inline std::string longProject(int clips)
{
    std::ostringstream xml;
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.11\">\n"
        << "  <resources>\n    <format id=\"f1\" frameDuration=\"1001/30000s\" width=\"1920\" height=\"1080\"/>\n";
    for (int i = 0; i < clips; ++i) {
        xml << "    <asset id=\"r" << i << "\" name=\"Clip " << i
            << "\" start=\"3600s\" duration=\"600s\" hasAudio=\"1\" audioChannels=\"2\" audioRate=\"48000\">\n"
            << "      <media-rep kind=\"original-media\" src=\"file:///Volumes/Media/Day%201/Clip%20" << i << ".mov\"/>\n    </asset>\n";
    }
    xml << "  </resources>\n  <library><event name=\"E\"><project name=\"Long\">\n"
        << "    <sequence format=\"f1\" duration=\"" << clips * 4 << "s\"><spine>\n";
    for (int i = 0; i < clips; ++i) {
        // Clip 3 sits at 12s and ends at 16s, where clip 4 starts, so the spine has no gaps. The
        // title's offset counts in its parent clip's own time, so 3601s, equal to the clip's
        // start, puts it on the clip's first frame.
        xml << "      <asset-clip ref=\"r" << i << "\" offset=\"" << i * 4
            << "s\" start=\"3601s\" duration=\"4s\" audioRole=\"dialogue\">\n"
            << "        <title lane=\"1\" offset=\"3601s\" duration=\"1s\"><text><text-style ref=\"ts1\">Hi</text-style>"
            << "</text></title>\n      </asset-clip>\n";
    }
    xml << "    </spine></sequence>\n  </project></event></library>\n</fcpxml>\n";
    return xml.str();
}

#pragma once

// The FCPXML project the project and editor suites open: a 12.5 s sequence
// of three clips (5 s, 5 s, 2.5 s) of one stereo 48 kHz asset at `media`.

#include <filesystem>
#include <string>

namespace testsupport {

// `withFrameDuration` false leaves the format's frame duration out, as some exports do.
inline std::string interviewProject(const std::filesystem::path& media, bool withFrameDuration = true)
{
    const std::string format = withFrameDuration ? R"(<format id="r1" frameDuration="1001/30000s" width="1920" height="1080"/>)"
                                                 : R"(<format id="r1" width="1920" height="1080"/>)";
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.11">
  <resources>
    )" + format +
           R"(
    <asset id="r2" name="A" start="0s" duration="20s" hasAudio="1" audioSources="1" audioChannels="2" audioRate="48000" format="r1">
      <media-rep kind="original-media" src="file://)" +
           media.string() + R"("/>
    </asset>
  </resources>
  <library><event name="День 1"><project name="Интервью">
    <sequence format="r1" duration="25/2s" tcStart="0s">
      <spine>
        <asset-clip ref="r2" offset="0s" name="A" start="0s" duration="5s"/>
        <asset-clip ref="r2" offset="5s" name="A" start="5s" duration="5s"/>
        <asset-clip ref="r2" offset="10s" name="A" start="10s" duration="5/2s"/>
      </spine>
    </sequence>
  </project></event></library>
</fcpxml>
)";
}

} // namespace testsupport

/*
 * Turns a transcription result into JSON, SRT or VTT text and saves it as one file. Each writer
 * builds its target path and passes writeFile a callback that makes the content; the callback runs
 * inside the try block, so a formatting error comes back as the outcome instead of leaving write.
 * SRT and VTT share the cue walk and the time formatter, and differ in header, cue numbers,
 * decimal marker and forced hours.
 */
#include "Vocalith/ResultWriter.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "Platform/Foundation/AtomicWrite.hpp"
#include "Vocalith/TranscriptionResultCoding.hpp"

namespace vocalith {

namespace {

// The extension is appended to the name as text, so dots in the name survive: "a.b" with ".srt"
// gives "a.b.srt", where replacing the extension would lose the "b".
std::filesystem::path location(const std::string& outputDir, const std::string& file, const char* extension)
{
    return std::filesystem::path(outputDir) / (file + extension);
}

// The absolute file URL of a path, percent-escaping every byte outside the
// characters a URL path may hold as they are.
std::string fileURL(const std::filesystem::path& path)
{
    const std::string absolute = std::filesystem::absolute(path).lexically_normal().string();
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string url = "file://";
    for (unsigned char c : absolute) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')
                           || std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
        if (plain) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            // High half of the byte first, so a space (0x20) becomes %20. A multi-byte UTF-8
            // character is escaped byte by byte.
            url += hex[c >> 4];
            url += hex[c & 0x0F];
        }
    }
    return url;
}

template <typename MakeContent>
ResultWriteOutcome writeFile(const std::filesystem::path& target, MakeContent&& makeContent)
{
    try {
        // The content is complete before the target is touched, so a throw from makeContent leaves
        // an existing file as it was.
        const std::string content = makeContent();
        platform::writeAtomically(target, content);
        return fileURL(target);
    } catch (...) {
        return std::current_exception();
    }
}

// Cues of a result: one per word where a segment has words, else one per segment.
template <typename Cue>
void forEachCue(const TranscriptionResult& result, Cue&& cue)
{
    for (const auto& segment : result.segments()) {
        if (segment.words && !segment.words->empty()) {
            for (const auto& word : *segment.words) {
                cue(word.start, word.end, word.word);
            }
        } else {
            cue(segment.start, segment.end, segment.text);
        }
    }
}

} // namespace

std::string ResultWriting::formatTime(float seconds, bool alwaysIncludeHours, const std::string& decimalMarker) const
{
    const float hoursValue = seconds / 3600.0f;
    // 2^63 as a float; anything at or beyond it has no 64-bit hours.
    constexpr float limit = 9223372036854775808.0f;
    // Tested before the casts below, since converting a float outside the 64-bit range is
    // undefined.
    if (!std::isfinite(seconds) || !(hoursValue < limit && hoursValue > -limit)) {
        throw std::invalid_argument("time has no text form: " + std::to_string(seconds));
    }
    // For 3661.5 s this gives 1 hour, 61.5 / 60 cut to 1 minute, 1.5 cut to 1 second, and 500
    // milliseconds.
    const auto hours = static_cast<std::int64_t>(hoursValue);
    const auto minutes = static_cast<std::int64_t>(std::fmod(seconds, 3600.0f) / 60.0f);
    const auto wholeSeconds = static_cast<std::int64_t>(std::fmod(seconds, 60.0f));
    const auto milliseconds = static_cast<std::int64_t>((seconds - std::floor(seconds)) * 1000.0f);

    char buffer[96];
    // Minutes wrap at 60, so without the hour part 3600 s would read as 00:00; a positive hour
    // count therefore brings it in unasked.
    if (hours > 0 || alwaysIncludeHours) {
        std::snprintf(buffer, sizeof buffer, "%02lld:%02lld:%02lld", static_cast<long long>(hours),
                      static_cast<long long>(minutes), static_cast<long long>(wholeSeconds));
    } else {
        std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", static_cast<long long>(minutes),
                      static_cast<long long>(wholeSeconds));
    }
    char fraction[32];
    std::snprintf(fraction, sizeof fraction, "%03lld", static_cast<long long>(milliseconds));
    return std::string(buffer) + decimalMarker + fraction;
}

std::string ResultWriting::formatSegment(std::int64_t index, float start, float end, const std::string& text) const
{
    // SubRip times carry the hours and a comma before the milliseconds.
    return std::to_string(index) + "\n" + formatTime(start, true, ",") + " --> " + formatTime(end, true, ",") + "\n"
           + text + "\n\n";
}

std::string ResultWriting::formatTiming(float start, float end, const std::string& text) const
{
    return formatTime(start, false, ".") + " --> " + formatTime(end, false, ".") + "\n" + text + "\n\n";
}

ResultWriteOutcome WriteJSON::write(const TranscriptionResult& result, const std::string& file,
                                    const ResultWriterOptions&)
{
    return writeFile(location(outputDir_, file, ".json"), [&] {
        const nlohmann::json coded = result;
        // dump throws on text that is not valid UTF-8, which writeFile turns into a failure
        // outcome.
        return coded.dump(2);
    });
}

ResultWriteOutcome WriteSRT::write(const TranscriptionResult& result, const std::string& file,
                                   const ResultWriterOptions&)
{
    return writeFile(location(outputDir_, file, ".srt"), [&] {
        std::string content;
        // Counts cues, not segments, so the numbers run on from 1 across the whole file.
        std::int64_t index = 1;
        forEachCue(result, [&](float start, float end, const std::string& text) {
            content += formatSegment(index++, start, end, text);
        });
        return content;
    });
}

ResultWriteOutcome WriteVTT::write(const TranscriptionResult& result, const std::string& file,
                                   const ResultWriterOptions&)
{
    return writeFile(location(outputDir_, file, ".vtt"), [&] {
        std::string content = "WEBVTT\n\n";
        forEachCue(result, [&](float start, float end, const std::string& text) {
            content += formatTiming(start, end, text);
        });
        return content;
    });
}

} // namespace vocalith

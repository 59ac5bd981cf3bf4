#pragma once

#include <any>
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "Vocalith/TranscriptionResult.hpp"

namespace vocalith {

// Success carries the written file's location as a file URL text
// ("file:///out/a%20b.srt"); failure carries the error that stopped the write.
using ResultWriteOutcome = std::variant<std::string, std::exception_ptr>;

// Accepted for every writer and ignored by all of them.
using ResultWriterOptions = std::optional<std::map<std::string, std::any>>;

// Saves a transcription result into a folder as one file. Files are written
// through a temporary file that then replaces the target, so a reader never
// sees half a file. No writer creates the folder.
class ResultWriting {
public:
    virtual ~ResultWriting() = default;

    [[nodiscard]] virtual const std::string& outputDir() const = 0;

    // Writes <outputDir>/<file><extension>, replacing an existing file. Never throws.
    virtual ResultWriteOutcome write(const TranscriptionResult& result, const std::string& file,
                                     const ResultWriterOptions& options = std::nullopt) = 0;

    // [hh:]mm:ss<marker>mmm in single precision, each part cut toward zero;
    // hours appear when not 0 or when asked for. Throws std::invalid_argument
    // for a time that is not finite or whose hours do not fit 64 bits.
    [[nodiscard]] virtual std::string formatTime(float seconds, bool alwaysIncludeHours,
                                                 const std::string& decimalMarker) const;

    // "<index>\n<start> --> <end>\n<text>\n\n", SRT times.
    [[nodiscard]] std::string formatSegment(std::int64_t index, float start, float end, const std::string& text) const;
    // "<start> --> <end>\n<text>\n\n", VTT times.
    [[nodiscard]] std::string formatTiming(float start, float end, const std::string& text) const;
};

// The whole result in its coded form, pretty-printed.
class WriteJSON : public ResultWriting {
public:
    explicit WriteJSON(std::string outputDir) : outputDir_(std::move(outputDir)) {}
    [[nodiscard]] const std::string& outputDir() const override { return outputDir_; }
    ResultWriteOutcome write(const TranscriptionResult& result, const std::string& file,
                             const ResultWriterOptions& options = std::nullopt) override;

private:
    std::string outputDir_;
};

// Numbered SubRip cues: one per word where a segment has words, else one per segment.
class WriteSRT : public ResultWriting {
public:
    explicit WriteSRT(std::string outputDir) : outputDir_(std::move(outputDir)) {}
    [[nodiscard]] const std::string& outputDir() const override { return outputDir_; }
    ResultWriteOutcome write(const TranscriptionResult& result, const std::string& file,
                             const ResultWriterOptions& options = std::nullopt) override;

private:
    std::string outputDir_;
};

// A WebVTT header and unnumbered cues, cut like the SRT writer's.
class WriteVTT : public ResultWriting {
public:
    explicit WriteVTT(std::string outputDir) : outputDir_(std::move(outputDir)) {}
    [[nodiscard]] const std::string& outputDir() const override { return outputDir_; }
    ResultWriteOutcome write(const TranscriptionResult& result, const std::string& file,
                             const ResultWriterOptions& options = std::nullopt) override;

private:
    std::string outputDir_;
};

} // namespace vocalith

#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "KestrowCore/ConcurrencyUtilities.hpp"
#include "Vocalith/TranscriptionSegment.hpp"
#include "Vocalith/TranscriptionTimings.hpp"
#include "Vocalith/WordTiming.hpp"

namespace vocalith {

// The outcome of transcribing one audio input. Shared between tasks: each
// field sits behind its own lock, held for one read or one write, so a reader
// of several fields sees each at its own moment.
class TranscriptionResult {
public:
    TranscriptionResult(std::string text, std::vector<TranscriptionSegment> segments, std::string language,
                        TranscriptionTimings timings, std::optional<float> seekTime = std::nullopt);
    // A copy holds the same values behind locks of its own.
    TranscriptionResult(const TranscriptionResult& other);
    TranscriptionResult& operator=(const TranscriptionResult&) = delete;
    virtual ~TranscriptionResult() = default;

    [[nodiscard]] std::string text() const { return text_.wrappedValue(); }
    void setText(std::string value) { text_.setWrappedValue(std::move(value)); }
    template <typename Change>
    void modifyText(Change&& change) { text_.withLock(std::forward<Change>(change)); }

    [[nodiscard]] std::vector<TranscriptionSegment> segments() const { return segments_.wrappedValue(); }
    void setSegments(std::vector<TranscriptionSegment> value) { segments_.setWrappedValue(std::move(value)); }
    template <typename Change>
    void modifySegments(Change&& change) { segments_.withLock(std::forward<Change>(change)); }

    [[nodiscard]] std::string language() const { return language_.wrappedValue(); }
    void setLanguage(std::string value) { language_.setWrappedValue(std::move(value)); }
    template <typename Change>
    void modifyLanguage(Change&& change) { language_.withLock(std::forward<Change>(change)); }

    [[nodiscard]] TranscriptionTimings timings() const { return timings_.wrappedValue(); }
    void setTimings(TranscriptionTimings value) { timings_.setWrappedValue(value); }
    template <typename Change>
    void modifyTimings(Change&& change) { timings_.withLock(std::forward<Change>(change)); }

    // Start of the audio this result covers within a longer input, in seconds.
    [[nodiscard]] std::optional<float> seekTime() const { return seekTime_.wrappedValue(); }
    void setSeekTime(std::optional<float> value) { seekTime_.setWrappedValue(value); }
    template <typename Change>
    void modifySeekTime(Change&& change) { seekTime_.withLock(std::forward<Change>(change)); }

    // The words of every segment that has some, in order; a new list.
    [[nodiscard]] std::vector<WordTiming> allWords() const;

    // One debug line per segment: "[Segment i] [start --> end] text", i by position.
    virtual void logSegments() const;
    // The info-level timing report.
    virtual void logTimings() const;
    // The report's text, as logTimings() emits it.
    [[nodiscard]] std::string timingReport() const;

private:
    kestrow::PropertyLock<std::string> text_;
    kestrow::PropertyLock<std::vector<TranscriptionSegment>> segments_;
    kestrow::PropertyLock<std::string> language_;
    kestrow::PropertyLock<TranscriptionTimings> timings_;
    kestrow::PropertyLock<std::optional<float>> seekTime_;
};

// The same five fields as plain values, without locks.
struct TranscriptionResultStruct {
    std::string text;
    std::vector<TranscriptionSegment> segments;
    std::string language;
    TranscriptionTimings timings;
    std::optional<float> seekTime;
};

} // namespace vocalith

// Splitting 10,000 recognised words into subtitle phrases with the default
// options (2 lines of 32 characters, frame grid of 1001/30000 s). The
// reference is a plain greedy wrap of the same words by std::string byte
// length, measured in the same run: the floor that character counting,
// timing rules and frame snapping add to.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "VelmoraCore/PhraseSplitter.hpp"

namespace {

constexpr std::size_t kWordCount = 10'000;

// 0 picks the English words, any other value the Russian ones. The lists are built once and live
// until the program ends, so callers may hold the reference.
const std::vector<std::string>& lexicon(std::int64_t language)
{
    static const std::vector<std::string> english = {
        "the",    "subtitle",   "is",    "on",   "timeline", "and",  "we",       "cut",     "it",  "here.", "Final", "frame",
        "speech", "recognised", "words", "then", "split",    "into", "phrases,", "really?", "yes", "every", "clip",  "audio"};
    // Holds 24 words like the English list, so the same seed picks the same positions and gives
    // the same times in both languages; only the text differs. Cyrillic letters take two bytes in
    // UTF-8, so here byte length and character count part: "кадр" is 4 characters but 8 bytes.
    static const std::vector<std::string> russian = {"и",    "субтитры",     "на",    "таймлайне", "мы",    "режем", "здесь.", "кадр",
                                                     "речь", "распознанные", "слова", "затем",     "делим", "на",    "фразы,", "правда?",
                                                     "да",   "каждый",       "клип",  "звук",      "ёлка",  "👍",     "всё…",   "ну"};
    return language == 0 ? english : russian;
}

// Deterministic words of about 0.3 s with an occasional pause.
std::vector<velmora::SpokenWord> makeWords(std::int64_t language)
{
    const auto& words = lexicon(language);
    // The fixed seed makes each call return the same words for a language, so the splitter and the
    // byte-length reference work on equal input.
    std::mt19937 random(7);
    std::uniform_int_distribution<std::size_t> pick(0, words.size() - 1);
    std::uniform_real_distribution<double> gap(0.0, 0.2);
    std::vector<velmora::SpokenWord> result;
    result.reserve(kWordCount);
    double cursor = 0;
    for (std::size_t index = 0; index < kWordCount; ++index) {
        // Every 23rd word, the first included, gets 0.8 s on top of its random gap of under 0.2 s.
        // The gap is never negative and the cursor then moves to the word's end, so words stay in
        // order and don't overlap.
        cursor += gap(random) + (index % 23 == 0 ? 0.8 : 0.0);
        result.emplace_back(words[pick(random)], cursor, cursor + 0.3, 0.9F);
        cursor += 0.3;
    }
    return result;
}

void BM_Split(benchmark::State& state)
{
    const auto words = makeWords(state.range(0));
    velmora::PhraseSplitOptions options;
    // A frame is about 0.0334 s, so a 0.3 s word spans about nine frames.
    options.frameDuration = 1001.0 / 30000.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(velmora::PhraseSplitter::split(words, options));
    }
    // Counts words rather than calls, so the report gives words per second, comparable with the
    // other benchmarks here.
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(words.size()));
    state.SetLabel(state.range(0) == 0 ? "english" : "russian");
}
BENCHMARK(BM_Split)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SplitOneWord(benchmark::State& state)
{
    const auto words = makeWords(state.range(0));
    velmora::PhraseSplitOptions options;
    options.mode = velmora::PhraseSplitOptions::Mode::oneWord;
    options.frameDuration = 1001.0 / 30000.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(velmora::PhraseSplitter::split(words, options));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(words.size()));
    state.SetLabel(state.range(0) == 0 ? "english" : "russian");
}
BENCHMARK(BM_SplitOneWord)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Every word on one start frame, one-word mode: all merge into one subtitle. The words per
// second should stay flat from 10,000 to 80,000 words.
void BM_SplitOneWordAtOneStart(benchmark::State& state)
{
    const auto& words = lexicon(0);
    std::vector<velmora::SpokenWord> atOneStart;
    for (std::int64_t index = 0; index < state.range(0); ++index) {
        // Cycles through the list by index instead of drawing at random; with identical times on
        // every word, only the count changes between the two sizes.
        atOneStart.emplace_back(words[static_cast<std::size_t>(index) % words.size()], 1.0, 1.3, 0.9F);
    }
    velmora::PhraseSplitOptions options;
    options.mode = velmora::PhraseSplitOptions::Mode::oneWord;
    options.frameDuration = 1001.0 / 30000.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(velmora::PhraseSplitter::split(atOneStart, options));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SplitOneWordAtOneStart)->Arg(10'000)->Arg(80'000)->Unit(benchmark::kMicrosecond);

// Greedy lines of at most 32 bytes, two lines to a phrase.
void BM_ReferenceByteLengthWrap(benchmark::State& state)
{
    const auto words = makeWords(state.range(0));
    constexpr std::size_t maxChars = 32;
    for (auto _ : state) {
        // Declared inside the timed loop, so each iteration starts empty and pays for growing and
        // freeing its own containers.
        std::vector<std::vector<std::string>> phrases;
        std::vector<std::string> lines;
        std::string line;
        for (const auto& word : words) {
            // The 1 is the joining space: a line of 26 bytes takes a 5-byte word (26 + 1 + 5 = 32)
            // but not a 6-byte one. An empty line takes its word without a length check.
            if (line.empty()) {
                line = word.text;
            } else if (line.size() + 1 + word.text.size() <= maxChars) {
                line += ' ';
                line += word.text;
            } else {
                lines.push_back(std::move(line));
                line = word.text;
                if (lines.size() == 2) {
                    phrases.push_back(std::move(lines));
                    // A moved-from vector is valid but its contents are unspecified; clearing it
                    // makes sure the next phrase starts with no lines.
                    lines.clear();
                }
            }
        }
        benchmark::DoNotOptimize(phrases);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(words.size()));
    state.SetLabel(state.range(0) == 0 ? "english" : "russian");
}
BENCHMARK(BM_ReferenceByteLengthWrap)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

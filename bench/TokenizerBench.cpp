// The tokenizer on a Whisper-sized vocabulary (51,865 ids, 50,001 merges,
// generated like the test models'): loading next to a plain nlohmann-json
// parse of the same file text, and so is loading a small tokenizer carrying
// 3 MB of empty objects in a key it ignores (the reader's depth check must stay
// linear: a parser callback made it quadratic, 44 s for this file), and one of
// that key filled with empty objects or zeros up to the 64 MiB the reader takes,
// with its peak memory (values the reader never reads are not built: plain
// parses of these take 15 to 40 times the file), encoding of mixed Russian and English text
// and of unbroken runs of letters (10 kB vs 100 kB: the merge loop must stay
// near-linear), and the per-window work of the decoder: decoding 224 ids and
// grouping them into words.
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Platform/Text/TokenizerFileReader.hpp"
#include "Vocalith/WhisperTokenizerWrapper.hpp"
#include "tools/WhisperTokenizerFiles.hpp"

namespace {

const std::string& tokenizerText()
{
    static const std::string text = velmora::tools::WhisperTokenizerFiles::tokenizerJSON();
    return text;
}

const std::string& configText()
{
    static const std::string text = velmora::tools::WhisperTokenizerFiles::tokenizerConfigJSON();
    return text;
}

const vocalith::WhisperTokenizerWrapper& wrapper()
{
    static const vocalith::WhisperTokenizerWrapper tokenizer(
        std::make_shared<const platform::ByteLevelBPETokenizer>(platform::TokenizerFileReader::parse(tokenizerText(), configText())),
        std::nullopt);
    return tokenizer;
}

// Sentences of Russian and English words with punctuation, digits and new lines.
std::string mixedText(std::size_t bytes)
{
    static const std::vector<std::string> words = {
        "the",    "subtitle", "timeline", "and",  "speech",       "recognised", "words",   "we",       "cut",   "here",      "Final",
        "frame",  "really",   "people",   "2024", "3,500",        "it's",       "they'll", "субтитры", "на",    "таймлайне", "мы",
        "режем",  "здесь",    "кадр",     "речь", "распознанные", "слова",      "затем",   "делим",    "фразы", "правда",    "да",
        "каждый", "клип",     "звук",     "ёлка", "всё",          "привет",     "мир",     "Москва",   "hello", "world"};
    static const std::vector<std::string> endings = {" ", " ", " ", " ", ", ", ". ", "? ", "!\n"};
    std::mt19937 random(11);
    std::uniform_int_distribution<std::size_t> pickWord(0, words.size() - 1);
    std::uniform_int_distribution<std::size_t> pickEnding(0, endings.size() - 1);
    std::string text;
    while (text.size() < bytes) text += words[pickWord(random)] + endings[pickEnding(random)];
    return text;
}

std::string letterRun(std::size_t bytes)
{
    std::string run;
    for (std::size_t i = 0; run.size() < bytes; ++i) run += static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return run;
}

// 224 ids of one window: text tokens with a time token every 20.
std::vector<std::int64_t> windowIds()
{
    const auto text = wrapper().encode(mixedText(4000));
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; ids.size() < 224; ++i) {
        if (ids.size() % 20 == 0) ids.push_back(wrapper().specialTokens().timeTokenBegin + static_cast<std::int64_t>(ids.size()));
        ids.push_back(text[i]);
    }
    ids.resize(224);
    return ids;
}

void BM_LoadTokenizer(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(platform::TokenizerFileReader::parse(tokenizerText(), configText()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(tokenizerText().size()));
}
BENCHMARK(BM_LoadTokenizer)->Unit(benchmark::kMillisecond);

void BM_ReferencePlainJSONParse(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(tokenizerText()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(tokenizerText().size()));
}
BENCHMARK(BM_ReferencePlainJSONParse)->Unit(benchmark::kMillisecond);

// A tokenizer of one merge whose "extra" key holds 3 MB of empty objects.
const std::string& tokenizerOfObjectsText()
{
    static const std::string text = [] {
        nlohmann::json vocab = nlohmann::json::object();
        for (int byte = 0; byte < 256; ++byte)
            vocab[velmora::tools::WhisperTokenizerFiles::byteCharacter(static_cast<unsigned char>(byte))] = byte;
        vocab["he"] = 256;
        const nlohmann::json byteLevel = {{"type", "ByteLevel"}, {"add_prefix_space", false}, {"use_regex", true}};
        const nlohmann::json tokenizer = {
            {"pre_tokenizer", byteLevel}, {"decoder", byteLevel}, {"model", {{"type", "BPE"}, {"vocab", vocab}, {"merges", {"h e"}}}}};
        std::string objects = "[";
        while (objects.size() < (std::size_t{3} << 20)) objects += "{},";
        objects.back() = ']';
        std::string text = tokenizer.dump();
        text.pop_back();
        return text + ",\"extra\":" + objects + "}";
    }();
    return text;
}

void BM_LoadTokenizerOfObjects(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(platform::TokenizerFileReader::parse(tokenizerOfObjectsText(), configText()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(tokenizerOfObjectsText().size()));
}
BENCHMARK(BM_LoadTokenizerOfObjects)->Unit(benchmark::kMillisecond);

void BM_ReferencePlainJSONParseOfObjects(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(tokenizerOfObjectsText()));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(tokenizerOfObjectsText().size()));
}
BENCHMARK(BM_ReferencePlainJSONParseOfObjects)->Unit(benchmark::kMillisecond);

// The same small tokenizer whose ignored key holds, up to just under the 64 MiB
// the reader takes, empty objects (range 0) or zeros (range 1).
std::string tokenizerAtTheCap(bool zeros)
{
    const std::string& small = tokenizerOfObjectsText();
    const std::string head = small.substr(0, small.rfind(",\"extra\":")) + ",\"extra\":[";
    std::string text;
    text.reserve(platform::TokenizerFileReader::maximumFileSize);
    text = head;
    const std::string item = zeros ? "0," : "{},";
    while (text.size() + item.size() + 2 < platform::TokenizerFileReader::maximumFileSize) text += item;
    text.back() = ']';
    text += "}";
    return text;
}

// Runs `work` in a child process: its seconds and the resident memory it added
// at its peak (the child's high-water mark starts where this process stands).
struct ChildRun {
    double seconds = 0;
    double peakGrowthBytes = 0;
};
ChildRun inChild(const std::function<void()>& work)
{
    int channel[2];
    if (::pipe(channel) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
        rusage before{};
        ::getrusage(RUSAGE_SELF, &before);
        const auto start = std::chrono::steady_clock::now();
        try {
            work();
        } catch (...) {
        }
        ChildRun run;
        run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage after{};
        ::getrusage(RUSAGE_SELF, &after);
        run.peakGrowthBytes = static_cast<double>(after.ru_maxrss - before.ru_maxrss) * 1024.0;
        (void)!::write(channel[1], &run, sizeof run);
        ::_exit(0);
    }
    ::close(channel[1]);
    ChildRun run;
    if (child < 0 || ::read(channel[0], &run, sizeof run) != sizeof run) run = {};
    ::close(channel[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return run;
}

// Each iteration in a child of its own, so that its peak memory is its own.
void timeInChildren(benchmark::State& state, const std::string& text, const std::function<void(const std::string&)>& work)
{
    double peak = 0;
    for (auto _ : state) {
        const ChildRun run = inChild([&] { work(text); });
        state.SetIterationTime(run.seconds);
        peak = std::max(peak, run.peakGrowthBytes);
    }
    state.counters["peak_MB"] = peak / 1e6;
    state.counters["file_MB"] = static_cast<double>(text.size()) / 1e6;
    state.counters["peak_per_file"] = peak / static_cast<double>(text.size());
    state.SetLabel(state.range(0) == 0 ? "empty objects" : "zeros");
}

void BM_LoadTokenizerAtTheCap(benchmark::State& state)
{
    const std::string text = tokenizerAtTheCap(state.range(0) != 0);
    timeInChildren(state, text, [](const std::string& file) { (void)platform::TokenizerFileReader::parse(file, configText()); });
}
BENCHMARK(BM_LoadTokenizerAtTheCap)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ReferencePlainJSONParseAtTheCap(benchmark::State& state)
{
    const std::string text = tokenizerAtTheCap(state.range(0) != 0);
    timeInChildren(state, text, [](const std::string& file) { benchmark::DoNotOptimize(nlohmann::json::parse(file)); });
}
BENCHMARK(BM_ReferencePlainJSONParseAtTheCap)->Arg(0)->Arg(1)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_EncodeMixedText(benchmark::State& state)
{
    const std::string text = mixedText(1 << 20);
    for (auto _ : state) benchmark::DoNotOptimize(wrapper().encode(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
    state.SetLabel("1 MB Russian and English");
}
BENCHMARK(BM_EncodeMixedText)->Unit(benchmark::kMillisecond);

void BM_EncodeLetterRun(benchmark::State& state)
{
    const std::string text = letterRun(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(wrapper().encode(text));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_EncodeLetterRun)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);

void BM_Decode224(benchmark::State& state)
{
    const auto ids = windowIds();
    for (auto _ : state) benchmark::DoNotOptimize(wrapper().decode(ids));
}
BENCHMARK(BM_Decode224)->Unit(benchmark::kMicrosecond);

void BM_SplitToWordTokens224(benchmark::State& state)
{
    const auto ids = windowIds();
    for (auto _ : state) benchmark::DoNotOptimize(wrapper().splitToWordTokens(ids));
}
BENCHMARK(BM_SplitToWordTokens224)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

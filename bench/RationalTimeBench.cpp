// Parsing and arithmetic of document times. The reference is the C library's
// strtoll over the same integer texts, measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "VelmoraCore/RationalTime.hpp"

namespace {

const std::vector<std::string>& samples()
{
    // Built on the first call and returned by reference, so later passes pay for the parsing and
    // not for making strings.
    static const std::vector<std::string> texts = {"3600s", "1001/30000s", "-5/10s", "86486400/24000s", "0s",
                                                   "2002/60000s", "12345/2500s", "7s"};
    return texts;
}

void BM_ParseFCPXMLTime(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto& text : samples()) {
            benchmark::DoNotOptimize(velmora::RationalTime::fromFCPXML(text));
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples().size()));
}
BENCHMARK(BM_ParseFCPXMLTime);

void BM_ReferenceStrtoll(benchmark::State& state)
{
    for (auto _ : state) {
        for (const auto& text : samples()) {
            // strtoll stops at the first character that cannot belong to the number and leaves end
            // there. In "1001/30000s" that is the slash, so the second call reads 30000; in
            // "3600s" it is the s, so the denominator becomes 1.
            char* end = nullptr;
            long long n = std::strtoll(text.c_str(), &end, 10);
            long long d = *end == '/' ? std::strtoll(end + 1, &end, 10) : 1;
            benchmark::DoNotOptimize(n);
            benchmark::DoNotOptimize(d);
        }
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(samples().size()));
}
BENCHMARK(BM_ReferenceStrtoll);

void BM_AddAndCompare(benchmark::State& state)
{
    velmora::RationalTime step(1001, 30000);
    for (auto _ : state) {
        // A new cursor in each iteration keeps the operands the same from pass to pass: 64 steps
        // of 1001/30000 add up to 64064/30000, about 2.1 seconds.
        velmora::RationalTime cursor;
        for (int i = 0; i < 64; ++i) {
            cursor = cursor + step;
            benchmark::DoNotOptimize(cursor < step);
        }
    }
    state.SetItemsProcessed(state.iterations() * 64);
}
BENCHMARK(BM_AddAndCompare);

} // namespace

BENCHMARK_MAIN();

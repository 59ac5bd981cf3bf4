/*
 * Checks the two forms of download progress: the bar line built from a byte count, elapsed seconds
 * and a starting offset, and the plain lines written when the output is no terminal. The bar is
 * tested through a static call that needs no stream. The plain form is tested by feeding a printer
 * a sequence of progress reports and reading back what reached an in-memory stream.
 */
#include "tools/ModelInstaller/DownloadProgressPrinter.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace velmora::tools {
namespace {

// In the first row 250 MB in 10 s gives 25 MB/s, so the remaining 750 MB need 30 s, and a quarter
// of the 24 cells is 6 hashes. In the resumed row (500 - 400) MB in 4 s is again 25 MB/s, and 500
// MB are left, hence 0:20. The finished row keeps its rate but drops the time left.
TEST(DownloadProgressPrinterTest, TheBarShowsBytesRateAndTimeLeft)
{
    const struct {
        FileTransferProgress progress;
        double seconds;
        std::uint64_t startedAt;
        const char* line;
    } cases[] = {
        {{"model.safetensors", 250'000'000, 1'000'000'000, false},
         10.0,
         0,
         "model.safetensors [######------------------] 250.0 MB / 1.00 GB  25.0 MB/s  0:30 left"},
        // Resumed at 400 MB: only the bytes of this run make the rate.
        {{"model.safetensors", 500'000'000, 1'000'000'000, false},
         4.0,
         400'000'000,
         "model.safetensors [############------------] 500.0 MB / 1.00 GB  25.0 MB/s  0:20 left"},
        // Too early for a rate.
        {{"config.json", 0, 1'900, false}, 0.1, 0, "config.json [------------------------] 0 B / 1.9 kB"},
        {{"vocab.json", 999'000, 999'000, true}, 1.0, 0, "vocab.json [########################] 999.0 kB / 999.0 kB  999.0 kB/s"},
    };
    for (const auto& example : cases) {
        EXPECT_EQ(DownloadProgressPrinter::barLine(example.progress, example.seconds, example.startedAt), example.line);
    }
}

// The unfinished reports leave no trace in the expected text: a file gets its line, with its full
// size, from the report marked finished.
TEST(DownloadProgressPrinterTest, OutsideATerminalEachFileIsOneLine)
{
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = ::open_memstream(&text, &size);
    ASSERT_NE(out, nullptr);
    {
        DownloadProgressPrinter printer(out, false);
        printer.show({"config.json", 0, 1'900, false});
        printer.show({"config.json", 1'900, 1'900, true});
        printer.show({"model.safetensors", 1'000, 2'000'000, false});
        printer.show({"model.safetensors", 2'000'000, 2'000'000, true});
    }
    // The buffer pointer and size are valid only after a flush or close, so the stream is closed
    // before the text is read. The printer's scope has ended by then, so it cannot write to a
    // closed stream.
    std::fclose(out);
    EXPECT_EQ(std::string(text, size), "config.json: 1.9 kB\nmodel.safetensors: 2.0 MB\n");
    // The stream's buffer comes from malloc and belongs to the caller, even after the close.
    std::free(text);
}

} // namespace
} // namespace velmora::tools

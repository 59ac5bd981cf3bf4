#pragma once

// Seams of the project model that the benchmarks leave idle, and their main().
#include "VelmoraSubtitlesApp/Project/DesktopServices.hpp"
#include "VelmoraSubtitlesApp/Project/Pasteboard.hpp"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QUrl>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace velmora::app::bench {

class NoPasteboard final : public Pasteboard {
public:
    void setPlainText(const std::string&) override {}
    void setData(const std::string&, std::span<const std::uint8_t>) override {}
    [[nodiscard]] std::vector<PasteboardItem> items() const override { return {}; }
    [[nodiscard]] std::int64_t changeCount() const override { return 0; }
};

class NoDesktop final : public DesktopServices {
public:
    bool openURL(const QUrl&) override { return true; }
};

// Runs the benchmarks under a QCoreApplication (the model needs its event
// loop), then prints the summary of medians.
inline int runUnderCoreApplication(int argc, char** argv, const std::function<void()>& printSummary)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printSummary();
    return 0;
}

} // namespace velmora::app::bench

#pragma once

// Seams of the project model that the benchmarks leave idle.
#include "VelmoraSubtitlesApp/Project/DesktopServices.hpp"
#include "VelmoraSubtitlesApp/Project/Pasteboard.hpp"

#include <QUrl>

#include <cstdint>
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

} // namespace velmora::app::bench

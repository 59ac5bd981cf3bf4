#pragma once

#include "VelmoraSubtitlesApp/Project/FontCatalog.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velmora::app {

// The installed fonts as fontconfig resolves them. Each family is looked up
// once: the fonts do not change while the application runs.
class FontconfigFontCatalog final : public FontCatalog {
public:
    FontconfigFontCatalog() = default;
    ~FontconfigFontCatalog() override { stopPrefetch(); }
    FontconfigFontCatalog(const FontconfigFontCatalog&) = delete;
    FontconfigFontCatalog& operator=(const FontconfigFontCatalog&) = delete;

    // Looks `families` up on a worker. The first lookup loads fontconfig's
    // configuration and caches, which takes longer than the rest of a start;
    // begun early, it overlaps the start. hasFont() for one of them waits
    // for the worker's answer. Once per catalog.
    void prefetch(std::vector<std::string> families);
    // Stops the worker after the family it is looking up and waits for it;
    // hasFont() then looks the rest up itself. Before the application's font
    // database goes: it takes fontconfig's configuration with it.
    void stopPrefetch();

    [[nodiscard]] bool hasFont(const std::string& family, double pointSize) const override;
    // fontconfig's best match; the family itself when it matches none.
    [[nodiscard]] std::string substituteFamily(const std::string& family) const override;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable answered_;
    mutable std::map<std::string, bool, std::less<>> known_;
    std::set<std::string, std::less<>> pending_;
    // Last: joined before the members it writes are destroyed.
    std::jthread worker_;
};

} // namespace velmora::app

#pragma once

#include "VelmoraSubtitlesApp/Project/FontCatalog.hpp"

#include <map>
#include <mutex>
#include <string>

namespace velmora::app {

// The installed fonts as fontconfig resolves them. Each family is looked up
// once: the fonts do not change while the application runs.
class FontconfigFontCatalog final : public FontCatalog {
public:
    [[nodiscard]] bool hasFont(const std::string& family, double pointSize) const override;

private:
    mutable std::mutex mutex_;
    mutable std::map<std::string, bool, std::less<>> known_;
};

} // namespace velmora::app

#include "VelmoraSubtitlesApp/Project/FontconfigFontCatalog.hpp"

#include "Platform/Text/Font.hpp"

#include <algorithm>
#include <cctype>
#include <exception>

namespace velmora::app {
namespace {

bool sameFamily(const std::string& left, const std::string& right)
{
    return std::ranges::equal(left, right, [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
}

// Scalable fonts exist at every size, so the size does not enter the answer.
bool lookUp(const std::string& family, double pointSize)
{
    if (family.empty()) {
        return false;
    }
    try {
        // fontconfig answers every name with its best substitute: only an
        // exact family is the font asked for.
        const platform::text::Font font(family, pointSize);
        return sameFamily(font.familyName(), family);
    } catch (const std::exception&) {
        return false;
    }
}

// Any size: the answer does not depend on it.
constexpr double kPrefetchSize = 12;

} // namespace

void FontconfigFontCatalog::prefetch(std::vector<std::string> families)
{
    {
        const std::lock_guard lock(mutex_);
        if (worker_.joinable()) {
            return;
        }
        for (const auto& family : families) {
            if (!known_.contains(family)) {
                pending_.insert(family);
            }
        }
    }
    worker_ = std::jthread([this, families = std::move(families)] {
        for (const auto& family : families) {
            {
                const std::lock_guard lock(mutex_);
                if (!pending_.contains(family)) {
                    continue; // named twice
                }
            }
            const bool available = lookUp(family, kPrefetchSize);
            const std::lock_guard lock(mutex_);
            known_.emplace(family, available);
            pending_.erase(family);
            answered_.notify_all();
        }
    });
}

bool FontconfigFontCatalog::hasFont(const std::string& family, double pointSize) const
{
    std::unique_lock lock(mutex_);
    answered_.wait(lock, [&] { return !pending_.contains(family); });
    if (auto found = known_.find(family); found != known_.end()) {
        return found->second;
    }
    const bool available = lookUp(family, pointSize);
    known_.emplace(family, available);
    return available;
}

} // namespace velmora::app

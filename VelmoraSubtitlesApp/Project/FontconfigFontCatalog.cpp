/*
 * Answers whether a font family is installed by asking fontconfig and keeping the answer. A
 * prefetch worker and hasFont() share the known answers and the set of pending names under one
 * mutex: a name is pending from before the worker starts until its answer is stored or the
 * prefetch stops, and hasFont() sleeps for as long as its family is in that set.
 */
#include "VelmoraSubtitlesApp/Project/FontconfigFontCatalog.hpp"

#include "Platform/Text/Font.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace velmora::app {
namespace {

bool sameFamily(const std::string& left, const std::string& right)
{
    // std::tolower needs a value in unsigned char's range; a byte of a UTF-8 name can be negative
    // as a plain char, hence the parameter types.
    return std::ranges::equal(left, right, [](unsigned char a, unsigned char b) { return std::tolower(a) == std::tolower(b); });
}

// Scalable fonts exist at every size, so the size does not enter the answer.
// fontconfig answers every name with its best substitute: only an exact
// family is the font asked for.
bool lookUp(const std::string& family) { return !family.empty() && sameFamily(platform::text::Font::matchedFamily(family), family); }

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
                // Filled before the thread exists, so hasFont() cannot slip in ahead of the worker
                // and look the same family up twice.
                pending_.insert(family);
            }
        }
    }
    try {
        worker_ = std::jthread([this, families = std::move(families)](const std::stop_token& stop) {
            for (const auto& family : families) {
                if (stop.stop_requested()) {
                    return;
                }
                {
                    const std::lock_guard lock(mutex_);
                    if (!pending_.contains(family)) {
                        continue; // known already, or named twice
                    }
                }
                // Outside the lock, so hasFont() can answer for known families during a slow
                // lookup.
                const bool available = lookUp(family);
                const std::lock_guard lock(mutex_);
                known_.emplace(family, available);
                pending_.erase(family);
                answered_.notify_all();
            }
        });
    } catch (const std::system_error&) {
        stopPrefetch(); // no thread: hasFont() looks them up itself
    }
}

void FontconfigFontCatalog::stopPrefetch()
{
    if (worker_.joinable()) {
        worker_.request_stop();
        worker_.join();
    }
    const std::lock_guard lock(mutex_);
    // A name left here would keep hasFont() waiting with no worker to answer.
    pending_.clear();
    answered_.notify_all();
}

bool FontconfigFontCatalog::hasFont(const std::string& family, double /*pointSize*/) const
{
    std::unique_lock lock(mutex_);
    answered_.wait(lock, [&] { return !pending_.contains(family); });
    if (auto found = known_.find(family); found != known_.end()) {
        return found->second;
    }
    const bool available = lookUp(family);
    known_.emplace(family, available);
    return available;
}

std::string FontconfigFontCatalog::substituteFamily(const std::string& family) const
{
    std::string matched = platform::text::Font::matchedFamily(family);
    return matched.empty() ? family : matched;
}

} // namespace velmora::app

#pragma once

// The process in the locale of a Russian desktop (decimal commas) for a scope, as Qt sets it
// from the environment; the previous locale put back after. Where the machine has no
// ru_RU.UTF-8, the one the build made with localedef (tests/CMakeLists.txt) is used through
// LOCPATH. A test skips when active() is false.

#include <clocale>
#include <cstdlib>
#include <optional>
#include <string>

namespace testsupport {

class RussianLocale {
public:
    RussianLocale()
    {
        const char* previous = std::setlocale(LC_ALL, nullptr);
        saved_ = previous != nullptr ? previous : "C";
        if (const char* path = std::getenv("LOCPATH")) savedPath_ = path;
        active_ = std::setlocale(LC_ALL, kName) != nullptr;
        if (!active_) {
            ::setenv("LOCPATH", VELMORA_LOCALES_DIR, 1);
            active_ = std::setlocale(LC_ALL, kName) != nullptr;
        }
    }
    ~RussianLocale()
    {
        std::setlocale(LC_ALL, saved_.c_str());
        if (savedPath_) {
            ::setenv("LOCPATH", savedPath_->c_str(), 1);
        } else {
            ::unsetenv("LOCPATH");
        }
    }
    RussianLocale(const RussianLocale&) = delete;
    RussianLocale& operator=(const RussianLocale&) = delete;

    [[nodiscard]] bool active() const noexcept { return active_; }

private:
    static constexpr const char* kName = "ru_RU.UTF-8";

    std::string saved_;
    std::optional<std::string> savedPath_;
    bool active_ = false;
};

} // namespace testsupport

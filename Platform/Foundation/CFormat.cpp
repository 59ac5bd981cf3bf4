/*
 * Formats printf-style text while the calling thread is switched to the C locale, first into a
 * stack buffer and, when that is too small, again into a string of the measured length.
 */
#include "Platform/Foundation/CFormat.hpp"

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <locale.h>

namespace platform {

namespace {

locale_t cLocale()
{
    // Created once, on first use, and never freed, as threads may have it installed at any time.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// Switches this thread to the C locale for its lifetime.
class CLocaleScope {
public:
    // When the C locale could not be created, previous_ stays zero and the destructor restores
    // nothing.
    CLocaleScope() : previous_(cLocale() ? uselocale(cLocale()) : static_cast<locale_t>(0)) {}
    ~CLocaleScope()
    {
        if (previous_) {
            uselocale(previous_);
        }
    }
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};

} // namespace

std::string formatC(const char* format, ...)
{
    CLocaleScope scope;
    char buffer[256];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    if (length < 0) {
        return {};
    }
    // The length excludes the terminator: 255 characters fit the buffer, 256 do not.
    if (static_cast<std::size_t>(length) < sizeof buffer) {
        return std::string(buffer, static_cast<std::size_t>(length));
    }
    std::string text(static_cast<std::size_t>(length) + 1, '\0');
    // The first pass used up the arguments, so they are started afresh.
    va_start(arguments, format);
    std::vsnprintf(text.data(), text.size(), format, arguments);
    va_end(arguments);
    text.resize(static_cast<std::size_t>(length));
    return text;
}

} // namespace platform

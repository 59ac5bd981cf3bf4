#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>

namespace velmora {

// The four looks of generated subtitle titles. The raw values are what the
// settings store keeps.
enum class SubtitleTitleStyle {
    // A Basic Title in Helvetica 63 without shadow.
    plain,
    // A styled Basic Title (position, extra template parameters, shadow, the
    // caller's font) and a Custom divider title per clip that receives titles.
    basic,
    // As basic, plus an animated Focus blur on each title.
    focusBlur,
    // As focusBlur in the karaoke font and size, plus an animated gradient clip
    // under each title that follows the spoken words.
    karaokeGradient,
};

// "plain", "basic", "focusBlur", "karaokeGradient".
[[nodiscard]] constexpr std::string_view rawValue(SubtitleTitleStyle style) noexcept
{
    switch (style) {
    case SubtitleTitleStyle::plain:
        return "plain";
    case SubtitleTitleStyle::basic:
        return "basic";
    case SubtitleTitleStyle::focusBlur:
        return "focusBlur";
    case SubtitleTitleStyle::karaokeGradient:
        return "karaokeGradient";
    }
    return "plain";
}

// Exactly one of the four raw values (case-sensitive, untrimmed); nothing otherwise.
[[nodiscard]] constexpr std::optional<SubtitleTitleStyle> subtitleTitleStyleFromRawValue(std::string_view text) noexcept
{
    for (SubtitleTitleStyle style : {SubtitleTitleStyle::plain, SubtitleTitleStyle::basic,
                                     SubtitleTitleStyle::focusBlur, SubtitleTitleStyle::karaokeGradient}) {
        if (rawValue(style) == text) {
            return style;
        }
    }
    return std::nullopt;
}

[[nodiscard]] constexpr bool usesStyledBasicTitle(SubtitleTitleStyle style) noexcept
{
    return style != SubtitleTitleStyle::plain;
}

[[nodiscard]] constexpr bool usesCustomDivider(SubtitleTitleStyle style) noexcept
{
    return usesStyledBasicTitle(style);
}

[[nodiscard]] constexpr bool usesFocusBlur(SubtitleTitleStyle style) noexcept
{
    return style == SubtitleTitleStyle::focusBlur || style == SubtitleTitleStyle::karaokeGradient;
}

[[nodiscard]] constexpr bool usesKaraokeGradient(SubtitleTitleStyle style) noexcept
{
    return style == SubtitleTitleStyle::karaokeGradient;
}

} // namespace velmora

// Hashes the raw value, so a style hashes like its stored text.
template <>
struct std::hash<velmora::SubtitleTitleStyle> {
    std::size_t operator()(velmora::SubtitleTitleStyle style) const noexcept
    {
        return std::hash<std::string_view>{}(velmora::rawValue(style));
    }
};

#pragma once

#include <memory>
#include <string>
#include <vector>

namespace platform::text {

class TextLine;

// A font at one size, looked up by name through fontconfig. A name that no
// installed font carries resolves to fontconfig's substitute, so creating a
// font only fails when the machine has no usable font at all.
class Font {
public:
    // Throws std::runtime_error when no font file can be opened.
    Font(const std::string& name, double pointSize);
    ~Font();
    Font(Font&&) noexcept;
    Font& operator=(Font&&) noexcept;
    Font(const Font&) = delete;
    Font& operator=(const Font&) = delete;

    // The family fontconfig picks for `name` (its substitute for an unknown
    // name), without opening the font file; empty when it picks none or only
    // a bitmap font, of which no Font can be made.
    [[nodiscard]] static std::string matchedFamily(const std::string& name);

    [[nodiscard]] double pointSize() const noexcept;
    // Family of the font file actually used (the substitute for an unknown name).
    [[nodiscard]] const std::string& familyName() const noexcept;
    // PostScript name of that font file; empty when it carries none.
    [[nodiscard]] std::string postScriptName() const;
    // Distances in points; descent is positive below the baseline.
    [[nodiscard]] double ascent() const noexcept;
    [[nodiscard]] double descent() const noexcept;
    [[nodiscard]] double leading() const noexcept;

private:
    friend class TextLine;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One line of text set in a font, shaped with HarfBuzz.
class TextLine {
public:
    TextLine(const std::string& utf8Text, const Font& font);

    // Advance width of the whole line, trailing blanks included.
    [[nodiscard]] double typographicWidth() const noexcept { return width_; }

    // Horizontal offset of the caret before the given UTF-16 code unit index.
    // Indices inside a glyph cluster take the cluster's leading edge; indices
    // at or past the end give the full width, negative ones give 0.
    [[nodiscard]] double offsetForStringIndex(long utf16Index) const noexcept;

private:
    // caretOffsets_[i] = offset before UTF-16 index i, for i in [0, length].
    std::vector<double> caretOffsets_;
    double width_ = 0;
};

} // namespace platform::text

/*
 * Finds font files through fontconfig, opens them with FreeType and shapes lines of text with
 * HarfBuzz. A Font takes its file from the cached lookup, opens the face and keeps the factor that
 * turns font units into points, by which the metric getters multiply the face's values. A TextLine
 * shapes its text once, in the constructor, and stores caret offsets, so later queries are table
 * lookups that no longer touch the font. The lookup cache is shared by the whole process behind a
 * mutex.
 */
#include "Platform/Text/Font.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

#include <unicode/unistr.h>

namespace platform::text {

namespace {

struct FontFile {
    std::string path;
    int index = 0;
    std::string family;
    // False for a bitmap-only font, which a Font cannot be made of.
    bool outline = true;
};

// Font matching walks the whole font list; the answer per name never changes
// while the process runs, so it is remembered.
FontFile matchFontFile(const std::string& name)
{
    static std::mutex mutex;
    static std::unordered_map<std::string, FontFile> cache;
    // Held through the fontconfig search too, so two threads asking for the same new name do not
    // both walk the list: the second finds the first one's entry. A hit is returned by copy, made
    // before the lock is released.
    std::lock_guard lock(mutex);
    if (auto found = cache.find(name); found != cache.end()) {
        return found->second;
    }

    FontFile result;
    FcPattern* pattern = FcPatternCreate();
    if (!name.empty()) {
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
    }
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult matchResult = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &matchResult);
    if (match) {
        // The strings fetched below belong to the match, so they are copied into the result before
        // it is destroyed.
        FcChar8* file = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file) {
            result.path = reinterpret_cast<const char*>(file);
        }
        int index = 0;
        if (FcPatternGetInteger(match, FC_INDEX, 0, &index) == FcResultMatch) {
            result.index = index;
        }
        FcChar8* family = nullptr;
        if (FcPatternGetString(match, FC_FAMILY, 0, &family) == FcResultMatch && family) {
            result.family = reinterpret_cast<const char*>(family);
        }
        FcBool outline = FcTrue;
        if (FcPatternGetBool(match, FC_OUTLINE, 0, &outline) == FcResultMatch) {
            result.outline = outline != FcFalse;
        }
        FcPatternDestroy(match);
    }
    FcPatternDestroy(pattern);
    // Thrown before the cache is filled, so a failed name is searched again on the next call.
    if (result.path.empty()) {
        throw std::runtime_error("No font found for \"" + name + "\"");
    }
    cache.emplace(name, result);
    return result;
}

} // namespace

struct Font::Impl {
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    hb_font_t* hbFont = nullptr;
    double size = 1;
    double scale = 1; // points per font unit
    std::string family;

    // Releases in reverse order of creation, as the HarfBuzz font uses the face and the face
    // belongs to the library. It also runs when the Font constructor throws midway, hence the null
    // checks.
    ~Impl()
    {
        if (hbFont) {
            hb_font_destroy(hbFont);
        }
        if (face) {
            FT_Done_Face(face);
        }
        if (library) {
            FT_Done_FreeType(library);
        }
    }
};

Font::Font(const std::string& name, double pointSize) : impl_(std::make_unique<Impl>())
{
    FontFile file = matchFontFile(name);
    // A library per font keeps fonts independent across threads.
    if (FT_Init_FreeType(&impl_->library) != 0) {
        throw std::runtime_error("FreeType could not start");
    }
    if (FT_New_Face(impl_->library, file.path.c_str(), file.index, &impl_->face) != 0) {
        throw std::runtime_error("Cannot open font file " + file.path);
    }
    // The division below needs a nonzero em size; a face without scalable outlines reports 0.
    if (impl_->face->units_per_EM == 0) {
        throw std::runtime_error("Font file " + file.path + " has no scalable outlines");
    }
    impl_->size = pointSize;
    // At 12 points, a face with 1000 units per em gets a scale of 0.012.
    impl_->scale = pointSize / impl_->face->units_per_EM;
    impl_->family = file.family;
    // HarfBuzz's own OpenType metrics: exact design-unit advances, no hinting.
    hb_face_t* hbFace = hb_ft_face_create_referenced(impl_->face);
    // The font takes its own reference to the face, so the local one can be dropped at once.
    impl_->hbFont = hb_font_create(hbFace);
    hb_face_destroy(hbFace);
    // Shape in font units and scale once, so widths keep full precision.
    hb_font_set_scale(impl_->hbFont, impl_->face->units_per_EM, impl_->face->units_per_EM);
}

Font::~Font() = default;
Font::Font(Font&&) noexcept = default;
Font& Font::operator=(Font&&) noexcept = default;

double Font::pointSize() const noexcept { return impl_->size; }
std::string Font::matchedFamily(const std::string& name)
{
    try {
        const FontFile file = matchFontFile(name);
        return file.outline ? file.family : std::string();
    } catch (const std::runtime_error&) {
        return {};
    }
}

const std::string& Font::familyName() const noexcept { return impl_->family; }

std::string Font::postScriptName() const
{
    const char* name = FT_Get_Postscript_Name(impl_->face);
    return name == nullptr ? std::string() : std::string(name);
}
double Font::ascent() const noexcept { return impl_->face->ascender * impl_->scale; }
double Font::descent() const noexcept { return -impl_->face->descender * impl_->scale; }

double Font::leading() const noexcept
{
    // Height is the distance between baselines: 1200 with ascender 800 and descender -200 leaves a
    // gap of 200 units. A height smaller than ascender plus depth would give a negative gap, which
    // counts as 0.
    double gap = impl_->face->height - (impl_->face->ascender - impl_->face->descender);
    return std::max(gap, 0.0) * impl_->scale;
}

TextLine::TextLine(const std::string& utf8Text, const Font& font)
{
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(utf8Text);
    const int length = text.length();
    caretOffsets_.assign(static_cast<std::size_t>(length) + 1, 0.0);
    if (length == 0) {
        return;
    }

    hb_buffer_t* buffer = hb_buffer_create();
    // HarfBuzz numbers clusters by position in its input, so feeding it UTF-16 makes cluster
    // values usable as string indices.
    hb_buffer_add_utf16(buffer, reinterpret_cast<const uint16_t*>(text.getBuffer()), length, 0, length);
    hb_buffer_guess_segment_properties(buffer);
    hb_shape(font.impl_->hbFont, buffer, nullptr, 0);

    unsigned glyphCount = 0;
    const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &glyphCount);
    const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &glyphCount);

    // Advance of each cluster, keyed by its first code unit, in visual order.
    std::vector<std::pair<unsigned, double>> clusters;
    for (unsigned i = 0; i < glyphCount; ++i) {
        double advance = positions[i].x_advance * font.impl_->scale;
        if (!clusters.empty() && clusters.back().first == infos[i].cluster) {
            clusters.back().second += advance;
        } else {
            clusters.emplace_back(infos[i].cluster, advance);
        }
    }
    hb_buffer_destroy(buffer);

    // Caret positions in logical order: the leading edge of each cluster.
    std::vector<double> leading(static_cast<std::size_t>(length) + 1, -1.0);
    double x = 0;
    for (const auto& [cluster, advance] : clusters) {
        if (cluster < leading.size() && leading[cluster] < 0) {
            leading[cluster] = x;
        }
        x += advance;
    }
    width_ = x;
    leading[static_cast<std::size_t>(length)] = x;
    double last = 0;
    // Indices without a cluster of their own take the last offset seen. With clusters at 0 and 2
    // advancing 5 and 4 in a text of length 3, leading is 0, -1, 5, 9 and the offsets become 0, 0,
    // 5, 9.
    for (std::size_t i = 0; i < leading.size(); ++i) {
        if (leading[i] >= 0) {
            last = leading[i];
        }
        caretOffsets_[i] = last;
    }
}

double TextLine::offsetForStringIndex(long utf16Index) const noexcept
{
    if (utf16Index <= 0) {
        return 0;
    }
    auto index = static_cast<std::size_t>(utf16Index);
    if (index >= caretOffsets_.size()) {
        return width_;
    }
    return caretOffsets_[index];
}

} // namespace platform::text

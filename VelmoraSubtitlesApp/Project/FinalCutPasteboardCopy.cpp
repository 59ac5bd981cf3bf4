/*
 * Rebuilds the subtitle drafts as Final Cut Pro clipboard data by filling stored template
 * archives, one template per title style. Loading the templates records on the model which styles
 * are usable, as a capacity for the plain style and a ready flag for the others, and copying
 * refuses a style that has not been recorded so. The archive is built completely before the
 * pasteboard is touched, so a build that throws leaves the earlier clipboard contents in place.
 * All results, messages and log lines go through the shared model.
 */
#include "VelmoraSubtitlesApp/Project/FinalCutPasteboardCopy.hpp"

#include "Platform/Foundation/CFormat.hpp"
#include "Platform/Text/Font.hpp"
#include "VelmoraCore/KaraokeGradientLayout.hpp"
#include "VelmoraCore/SubtitleTitleStyle.hpp"
#include "VelmoraSubtitlesApp/AnalyticsClient.hpp"
#include "VelmoraSubtitlesApp/Clipboard/FinalCutClipboardArchive.hpp"
#include "VelmoraSubtitlesApp/L10n.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"

#include <algorithm>

namespace velmora::app {
namespace {

namespace Archive = FinalCutClipboardArchive;
using Case = FinalCutClipboardArchiveError::Case;

// A raw value that names no style counts as plain. The readiness check, the style's name and the
// archive build all go through here, so they agree on what an unknown value means.
SubtitleTitleStyle styleOf(std::string_view raw) { return subtitleTitleStyleFromRawValue(raw).value_or(SubtitleTitleStyle::plain); }

void require(bool condition, Case failure)
{
    if (!condition) throw FinalCutClipboardArchiveError(failure);
}

} // namespace

// Gives the log a stable text: an archive error becomes the name of its case, any other exception
// its what(). The message for the user is made separately by L10n::error().
std::string FinalCutPasteboardCopy::plainDescription(const std::exception& error)
{
    if (const auto* archive = dynamic_cast<const FinalCutClipboardArchiveError*>(&error)) {
        switch (archive->kind()) {
        case Case::invalidOuterArchive: return "invalidOuterArchive";
        case Case::invalidInnerArchive: return "invalidInnerArchive";
        case Case::noBasicTitles: return "noBasicTitles";
        case Case::noCustomTitle: return "noCustomTitle";
        case Case::noKaraokeGradient: return "noKaraokeGradient";
        }
    }
    return error.what();
}

void FinalCutPasteboardCopy::loadTemplates()
{
    ProjectViewModel& m = model_;
    const auto& templates = m.pasteboardTemplates_;
    if (const auto bytes = templates.data("plain")) {
        if (const auto capacity = Archive::basicTitleCapacity(*bytes)) {
            const auto n = std::to_string(*capacity);
            // The cap keeps the narrowing to int in range. A template of 2,000,000 titles gives
            // the model 1,000,000, while the report and the log still show the full number.
            m.putNativeClipboardCapacity(static_cast<int>(std::min<std::size_t>(*capacity, 1'000'000)));
            m.putClipboardReport("Сохранён нативный образец: " + n + " Basic Title");
            m.log(Localizer::russianPlural(static_cast<std::int64_t>(*capacity),
                                           {"Загружен нативный clipboard-шаблон: %d титр", "Загружен нативный clipboard-шаблон: %d титра",
                                            "Загружен нативный clipboard-шаблон: %d титров"}));
        }
    }
    // A template that does not decode stays not ready, silently.
    auto analysis = [&](std::string_view style) -> std::optional<FinalCutClipboardAnalysis> {
        const auto bytes = templates.data(style);
        if (!bytes) return std::nullopt;
        try {
            // Only the archive's own error is absorbed here; another exception leaves
            // loadTemplates() and the styles after it are not examined.
            return Archive::analyze(*bytes);
        } catch (const FinalCutClipboardArchiveError&) {
            return std::nullopt;
        }
    };
    if (const auto a = analysis("basic"); a && a->basicTitles >= 1 && a->customTitles >= 1) {
        const auto counts = "Custom " + std::to_string(a->customTitles) + ", Basic Title " + std::to_string(a->basicTitles);
        m.putBasicClipboardTemplateReady(true);
        m.putClipboardReport("Образец «Базовый»: " + counts);
        m.log("Загружен образец буфера «Базовый»: " + counts);
    }
    // The effect is required besides the counts, so a template with the right titles but no focus
    // effect does not make this style ready.
    if (const auto a = analysis("focusBlur"); a && a->basicTitles >= 1 && a->customTitles >= 1 && a->hasFocusEffect) {
        const auto counts = "Custom " + std::to_string(a->customTitles) + ", титров " + std::to_string(a->basicTitles);
        m.putFocusClipboardTemplateReady(true);
        m.putClipboardReport("Образец Focus Blur: " + counts);
        m.log("Загружен образец буфера Focus Blur: " + counts);
    }
    // Each title needs its own gradient: 3 titles with 3 gradients pass, 3 with 2 do not. This
    // equality is why one number serves below for both the gradients and the titles.
    if (const auto a = analysis("karaokeGradient");
        a && a->basicTitles >= 1 && a->customTitles >= 1 && a->karaokeGradients >= 1 && a->karaokeGradients == a->basicTitles) {
        const auto b = std::to_string(a->basicTitles);
        m.putKaraokeClipboardTemplateReady(true);
        const auto boxes = static_cast<std::int64_t>(a->basicTitles);
        m.putClipboardReport("Образец Karaoke Gradient: " + Localizer::russianPlural(boxes, {"%d подложка", "%d подложки", "%d подложек"}) +
                             ", " + Localizer::russianPlural(boxes, {"%d титр", "%d титра", "%d титров"}));
        m.log("Загружен образец Karaoke Gradient: Custom " + std::to_string(a->customTitles) + ", подложек " + b + ", титров " + b);
    }
}

// Plain is judged by its capacity alone: 1 is enough here, whatever the number of drafts, which
// this test does not see.
bool FinalCutPasteboardCopy::supportsSelectedStyle(const ProjectViewModel& model)
{
    switch (styleOf(model.titleStyle())) {
    case SubtitleTitleStyle::basic: return model.basicClipboardTemplateReady();
    case SubtitleTitleStyle::focusBlur: return model.focusClipboardTemplateReady();
    case SubtitleTitleStyle::karaokeGradient: return model.karaokeClipboardTemplateReady();
    case SubtitleTitleStyle::plain: break;
    }
    return model.nativeClipboardCapacity() > 0;
}

// The names are Russian source strings that copy() passes through localized() before showing them.
// They are literals, so the returned view stays valid.
std::string_view FinalCutPasteboardCopy::styleName(std::string_view style)
{
    switch (styleOf(style)) {
    case SubtitleTitleStyle::basic: return "Базовый";
    case SubtitleTitleStyle::focusBlur: return "Focus Blur";
    case SubtitleTitleStyle::karaokeGradient: return "Karaoke Gradient";
    case SubtitleTitleStyle::plain: break;
    }
    return "Обычный";
}

void FinalCutPasteboardCopy::copy()
{
    ProjectViewModel& m = model_;
    // Without a current bundle there is nothing to offer. The model withdraws outputURL when
    // drafts or title settings change, which ties the copied titles to the bundle last generated.
    if (!m.outputURL()) return;
    if (!supportsSelectedStyle(m)) {
        m.putErrorMessage(m.text().format("Для %@ используйте экспорт FCPXMLD — нативный образец буфера ещё не добавлен.",
                                          m.text().localized(styleName(m.titleStyle()))));
        m.log("Копирование " + m.titleStyle() + " не выполнено: отсутствует нативный clipboard-шаблон");
        return;
    }
    // Blank drafts get no title. With 5 drafts of which 2 are blank, the archive, the status and
    // the log all speak of 3.
    std::vector<SubtitleDraft> drafts;
    std::copy_if(m.subtitleDrafts().begin(), m.subtitleDrafts().end(), std::back_inserter(drafts),
                 [](const SubtitleDraft& draft) { return !draft.isBlank(); });
    const auto n = std::to_string(drafts.size());
    std::vector<std::uint8_t> bytes;
    try {
        bytes = payload(drafts);
    } catch (const std::exception& error) {
        m.putErrorMessage(L10n::error(m.text(), error));
        m.putTitlesCopied(false);
        m.log("ОШИБКА копирования титров: " + plainDescription(error));
        return;
    }
    const auto style = styleOf(m.titleStyle());
    // The diagnostics come after payload() has succeeded, so boxes are logged only for titles that
    // go to the pasteboard.
    if (style == SubtitleTitleStyle::karaokeGradient && m.pasteboardDefaults_ &&
        m.pasteboardDefaults_->boolean("showClipboardDiagnostics")) {
        logKaraokeBoxes(drafts);
    }
    m.pasteboard_.setData(std::string(PasteboardTemplates::pasteboardType), bytes);
    m.putTitlesCopied(true);
    if (m.analytics_) m.analytics_->track(AnalyticsEvent::copyOptionV, false);
    // The suffix mirrors what payload() has checked: one Custom for the styles other than plain,
    // and one gradient per title for karaoke. For 3 basic titles the Russian status begins "Все 3
    // титра + Custom скопированы".
    const std::string suffix = style == SubtitleTitleStyle::plain             ? ""
                               : style == SubtitleTitleStyle::karaokeGradient ? " + " + n + " Karaoke Gradient + Custom"
                                                                              : " + Custom";
    m.putStatus(
        m.text().plural(static_cast<std::int64_t>(drafts.size()),
                        {"%d титр%@ скопирован — нажмите ⌥V в Final Cut Pro", "Все %d титра%@ скопированы — нажмите ⌥V в Final Cut Pro",
                         "Все %d титров%@ скопированы — нажмите ⌥V в Final Cut Pro"},
                        suffix));
    m.log("В единый нативный clipboard FCP записано: " + n + " Basic Title" + suffix +
          ", архив: " + Localizer::russianPlural(static_cast<std::int64_t>(bytes.size()), {"%d байт", "%d байта", "%d байт"}));
}

// Builds the archive for the selected style or throws. The styles with a Custom title are analyzed
// again after the build, so a result with wrong counts becomes an error instead of clipboard data.
std::vector<std::uint8_t> FinalCutPasteboardCopy::payload(const std::vector<SubtitleDraft>& drafts) const
{
    const ProjectViewModel& m = model_;
    const auto& templates = m.pasteboardTemplates_;
    const auto count = static_cast<std::int64_t>(drafts.size());
    switch (styleOf(m.titleStyle())) {
    case SubtitleTitleStyle::plain: {
        const auto bytes = templates.data("plain");
        require(bytes.has_value(), Case::noBasicTitles);
        return Archive::replacingTitles(*bytes, drafts);
    }
    case SubtitleTitleStyle::basic:
    case SubtitleTitleStyle::focusBlur: {
        const bool focus = styleOf(m.titleStyle()) == SubtitleTitleStyle::focusBlur;
        // The flag and the bytes are tested separately, because the flag was set at loading and
        // the data is fetched anew here.
        require(focus ? m.focusClipboardTemplateReady() : m.basicClipboardTemplateReady(), Case::noCustomTitle);
        const auto bytes = templates.data(focus ? "focusBlur" : "basic");
        require(bytes.has_value(), Case::noCustomTitle);
        auto result = Archive::replacingBasicLayout(*bytes, drafts, focus);
        const auto analysis = Archive::analyze(result);
        // A template may hold several Custom titles, but the result must hold exactly one: 3
        // drafts have to give 3 Basic Titles and 1 Custom.
        require(analysis.basicTitles == count && analysis.customTitles == 1 && (!focus || analysis.hasFocusEffect),
                Case::invalidInnerArchive);
        return result;
    }
    case SubtitleTitleStyle::karaokeGradient: {
        require(m.karaokeClipboardTemplateReady(), Case::noKaraokeGradient);
        const auto bytes = templates.data("karaokeGradient");
        require(bytes.has_value(), Case::noKaraokeGradient);
        auto result =
            Archive::replacingKaraokeLayout(*bytes, drafts, m.karaokeSettings(), m.sequenceFrameDuration(), karaokeFontPostScriptName());
        const auto analysis = Archive::analyze(result);
        // The last test rejects an empty list: with 0 drafts, 0 titles and 0 gradients would
        // satisfy both equalities.
        require(analysis.basicTitles == count && analysis.karaokeGradients == analysis.basicTitles && analysis.customTitles == 1 &&
                    analysis.basicTitles >= 1,
                Case::invalidInnerArchive);
        std::vector<std::string> texts;
        for (const auto& draft : drafts) texts.push_back(draft.text);
        // Counts cannot tell whether the right words are in the titles, so the layout is also
        // checked against the drafts' texts, in draft order.
        require(Archive::validateKaraokeLayout(result, drafts.size(), texts), Case::invalidInnerArchive);
        return result;
    }
    }
    return {};
}

// Font trouble does not stop the copy: a font that is not available, an empty PostScript name and
// an exception while opening the font all give Helvetica.
std::string FinalCutPasteboardCopy::karaokeFontPostScriptName() const
{
    const ProjectViewModel& m = model_;
    if (!m.fonts_.hasFont(m.karaokeFontName(), m.karaokeFontSize())) return "Helvetica";
    try {
        const auto name = platform::text::Font(m.karaokeFontName(), m.karaokeFontSize()).postScriptName();
        return name.empty() ? "Helvetica" : name;
    } catch (const std::exception&) {
        return "Helvetica";
    }
}

// Logs one line per draft, numbered from 1 among the non-blank drafts. A draft without boxes still
// gets its heading.
void FinalCutPasteboardCopy::logKaraokeBoxes(const std::vector<SubtitleDraft>& drafts)
{
    const auto settings = model_.karaokeSettings();
    for (std::size_t i = 0; i < drafts.size(); ++i) {
        std::string line = "Karaoke " + std::to_string(i + 1) + ": ";
        const auto boxes = KaraokeGradientLayout::wordBoxes(drafts[i].phrase(), settings);
        for (std::size_t b = 0; b < boxes.size(); ++b) {
            // x is the centre of the box, not its left edge: x=10.00, w=40.00 means a box from -10
            // to 30.
            line += (b == 0 ? "" : " | ") + boxes[b].word.text + platform::formatC(": x=%.2f, w=%.2f", boxes[b].centerX, boxes[b].width);
        }
        model_.log(line);
    }
}

} // namespace velmora::app

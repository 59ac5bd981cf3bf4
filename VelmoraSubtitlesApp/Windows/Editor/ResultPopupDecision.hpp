#pragma once

#include <optional>
#include <string>

namespace velmora::app {

// What the result popup shows for the selected title style, the templates
// held, native support and whether the titles were copied. Texts are the
// string table's keys; colours are named, the view maps them to the theme.
struct ResultPopupDecision {
    enum class Tone { titleClip, ok, faint, orange };

    struct Inputs {
        std::string titleStyle;
        bool karaokeTemplateReady = false;
        bool focusTemplateReady = false;
        bool supportsNativeClipboard = false;
        bool titlesCopied = false;
    };

    // Export only: a styled look whose native template is missing.
    bool exportOnly = false;
    std::string cardSymbol;
    Tone cardSymbolTone = Tone::titleClip;
    std::string cardTitle;
    std::string cardSubtitle;
    // Under card A: why only the export is offered.
    std::optional<std::string> exportOnlyNote;
    // The copy case's note on the template in use.
    std::optional<std::string> templateNote;
    Tone templateNoteTone = Tone::faint;
    bool showsCopyButton = false;
    bool copyEnabled = false;
    // "Скопировать повторно" instead of the count text.
    bool copyAgain = false;
    std::string footer;

    [[nodiscard]] static ResultPopupDecision decide(const Inputs& inputs);
};

} // namespace velmora::app

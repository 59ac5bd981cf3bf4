/*
 * Works out what the result dialog shows purely from its inputs, without touching a widget or
 * translating a text. A karaoke or focus style whose own template is not ready gets export wording
 * and no copy button; otherwise the copy is offered, enabled only with native clipboard support.
 * Fields that a branch does not set keep the defaults of the struct, so the caller gets a complete
 * value either way.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/ResultPopupDecision.hpp"

namespace velmora::app {

ResultPopupDecision ResultPopupDecision::decide(const Inputs& inputs)
{
    // At most one of the three is true, since one string is compared with different names. A style
    // with another name takes the general wording.
    const bool karaoke = inputs.titleStyle == "karaokeGradient";
    const bool focus = inputs.titleStyle == "focusBlur";
    const bool basic = inputs.titleStyle == "basic";
    ResultPopupDecision shown;
    // A template counts only for its own style: karaoke stays export only even when the focus
    // template is ready.
    shown.exportOnly = (karaoke && !inputs.karaokeTemplateReady) || (focus && !inputs.focusTemplateReady);
    if (shown.exportOnly) {
        shown.cardSymbol = "sparkles-rectangle-stack";
        shown.cardSymbolTone = Tone::titleClip;
        // Exactly one of the two styles leads into this branch, so not karaoke means focus here.
        shown.cardTitle = karaoke ? "Karaoke Gradient готов к экспорту" : "Focus Blur готов к экспорту";
        shown.cardSubtitle = karaoke ? "FCPXMLD содержит титры, анимированные подложки и пословные таймкоды"
                                     : "Final Cut применит встроенный эффект Focus к каждому титру";
        shown.exportOnlyNote = "Для прямой вставки через Option+V потребуется отдельный нативный образец буфера Final Cut. Сейчас "
                               "используйте FCPXMLD.";
    } else {
        shown.cardSymbol = inputs.titlesCopied ? "checkmark-circle" : "doc-on-clipboard";
        shown.cardSymbolTone = inputs.titlesCopied ? Tone::ok : Tone::titleClip;
        shown.cardTitle = inputs.titlesCopied ? "Все титры скопированы" : "Скопировать титры в Final Cut Pro";
        shown.cardSubtitle = inputs.titlesCopied ? "Поставьте playhead в Final Cut Pro и нажмите ⌥V"
                                                 : "После копирования используйте Paste as Connected — ⌥V";
        shown.showsCopyButton = true;
        // Without native support the button is still shown, but disabled, and the template note
        // below tells why.
        shown.copyEnabled = inputs.supportsNativeClipboard;
        shown.copyAgain = inputs.titlesCopied;
        // Tested before the styles, so the warning wins even when the karaoke or focus template is
        // ready.
        if (!inputs.supportsNativeClipboard) {
            // No package carries a template: it comes from Final Cut's own
            // pasteboard, or the bundle goes instead.
            shown.templateNote = "Образец титров Final Cut не загружен. Скопируйте образец титра в Final Cut Pro и считайте его в карточке "
                                 "«Диагностика буфера Final Cut» (включается в настройках) или экспортируйте пакет FCPXMLD.";
            // The other notes keep the default faint tone.
            shown.templateNoteTone = Tone::orange;
        } else if (karaoke) {
            shown.templateNote = "Нативный Karaoke Gradient загружен. Титры, подложки и их анимация будут скопированы одной частью.";
        } else if (focus) {
            shown.templateNote = "Нативный Focus Blur + Custom загружен. Все титры будут скопированы одной частью вместе с эффектом Focus.";
        } else if (basic) {
            shown.templateNote =
                "Нативный образец Custom + оформленный Basic Title загружен. В буфер попадёт одна служебная дорожка и все субтитры.";
        } else {
            shown.templateNote = "Нативный образец Basic Title загружен; нужное количество слоёв создаётся автоматически.";
        }
    }
    // Only the karaoke template decides the footer.
    shown.footer = karaoke && !inputs.karaokeTemplateReady
                       ? "Импортируйте готовый FCPXMLD через File → Import → XML в Final Cut Pro."
                       : "1. Поставьте playhead в FCP  2. Нажмите Option + V. Если вставка недоступна, используйте экспорт FCPXMLD.";
    return shown;
}

} // namespace velmora::app

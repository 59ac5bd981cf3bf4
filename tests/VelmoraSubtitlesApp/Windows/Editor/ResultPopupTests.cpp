/*
 * Checks the result popup in two layers. The table test calls the decision function, which turns
 * the style, the template flags, clipboard support and the copied flag into texts, tones and
 * button states with no widget involved. The popup tests then build the real widget on a model,
 * change the model step by step, and read the labels and the copy button to see that they follow.
 */
#include "tests/VelmoraSubtitlesApp/Windows/EditorTestSupport.hpp"

#include "VelmoraSubtitlesApp/Windows/Editor/ResultPopup.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ResultPopupDecision.hpp"

#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

using namespace velmora::app;
using namespace velmora::app::editortest;

namespace {

using Tone = ResultPopupDecision::Tone;

// The paste footer goes with every row of the table but one: Karaoke Gradient without its template
// gets the import footer. Focus Blur without its template is export only too, yet keeps the paste
// footer.
const char* const pasteFooter = "1. Поставьте playhead в FCP  2. Нажмите Option + V. Если вставка недоступна, используйте экспорт FCPXMLD.";
const char* const importFooter = "Импортируйте готовый FCPXMLD через File → Import → XML в Final Cut Pro.";
// No package ships a template: the note says where one comes from.
const char* const unavailable =
    "Образец титров Final Cut не загружен. Скопируйте образец титра в Final Cut "
    "Pro и считайте его в карточке «Диагностика буфера Final Cut» (включается в настройках) или экспортируйте пакет FCPXMLD.";
const char* const plainNote = "Нативный образец Basic Title загружен; нужное количество слоёв создаётся автоматически.";

// style × templates × support × copied → the popup's texts, tones and button.
TEST(ResultPopupDecisionTest, Table)
{
    // The two template flags are set crosswise on purpose. "karaoke missing" has the focus
    // template and "focus missing" has the karaoke one, so a style that looked at the other's flag
    // would fail. The basic and plain rows go further: with both flags true but no support the
    // copy is off, and with both false but support it is on, so these styles depend on support
    // alone.
    const struct {
        const char* name;
        // style, karaoke template, focus template, support, copied
        const char* style;
        bool karaoke;
        bool focus;
        bool supports;
        bool copied;
        bool exportOnly;
        const char* cardTitle;
        Tone symbolTone;
        const char* note; // null: none
        Tone noteTone;
        bool copyEnabled;
        bool copyAgain;
        const char* footer;
    } rows[] = {
        {"karaoke ready", "karaokeGradient", true, false, true, false, false, "Скопировать титры в Final Cut Pro", Tone::titleClip,
         "Нативный Karaoke Gradient загружен. Титры, подложки и их анимация будут скопированы одной частью.", Tone::faint, true, false,
         pasteFooter},
        {"karaoke missing", "karaokeGradient", false, true, false, false, true, "Karaoke Gradient готов к экспорту", Tone::titleClip,
         nullptr, Tone::faint, false, false, importFooter},
        {"focus missing", "focusBlur", true, false, false, false, true, "Focus Blur готов к экспорту", Tone::titleClip, nullptr,
         Tone::faint, false, false, pasteFooter},
        {"focus ready, copied", "focusBlur", false, true, true, true, false, "Все титры скопированы", Tone::ok,
         "Нативный Focus Blur + Custom загружен. Все титры будут скопированы одной частью вместе с эффектом Focus.", Tone::faint, true,
         true, pasteFooter},
        {"basic without template", "basic", true, true, false, false, false, "Скопировать титры в Final Cut Pro", Tone::titleClip,
         unavailable, Tone::orange, false, false, pasteFooter},
        {"basic ready", "basic", false, false, true, false, false, "Скопировать титры в Final Cut Pro", Tone::titleClip,
         "Нативный образец Custom + оформленный Basic Title загружен. В буфер попадёт одна служебная дорожка и все субтитры.", Tone::faint,
         true, false, pasteFooter},
        {"plain without slots", "plain", true, true, false, false, false, "Скопировать титры в Final Cut Pro", Tone::titleClip, unavailable,
         Tone::orange, false, false, pasteFooter},
        {"plain ready, copied", "plain", false, false, true, true, false, "Все титры скопированы", Tone::ok, plainNote, Tone::faint, true,
         true, pasteFooter},
        {"unknown style counts as plain", "neon", false, false, true, false, false, "Скопировать титры в Final Cut Pro", Tone::titleClip,
         plainNote, Tone::faint, true, false, pasteFooter},
        {"unsupported wins over copied", "karaokeGradient", true, false, false, true, false, "Все титры скопированы", Tone::ok, unavailable,
         Tone::orange, false, true, pasteFooter},
    };
    // The last row of the table sets copied without support. The title then still says that
    // everything is copied and copyAgain is true, while the note turns to the orange warning and
    // the button is disabled: the copied flag picks the wording, support picks whether the copy
    // can run.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto shown = ResultPopupDecision::decide({.titleStyle = row.style,
                                                        .karaokeTemplateReady = row.karaoke,
                                                        .focusTemplateReady = row.focus,
                                                        .supportsNativeClipboard = row.supports,
                                                        .titlesCopied = row.copied});
        EXPECT_EQ(shown.exportOnly, row.exportOnly);
        EXPECT_EQ(shown.cardTitle, row.cardTitle);
        EXPECT_EQ(shown.cardSymbolTone, row.symbolTone);
        // Export only and the copy button exclude each other, and the export-only note comes
        // exactly with the former, so the table needs no columns of its own for these two.
        EXPECT_EQ(shown.showsCopyButton, !row.exportOnly);
        EXPECT_EQ(shown.exportOnlyNote.has_value(), row.exportOnly);
        // A null note in the table stands for an empty optional, not for an empty text; turning it
        // into a std::string directly would be undefined.
        EXPECT_EQ(shown.templateNote, row.note != nullptr ? std::optional<std::string>(row.note) : std::nullopt);
        // The tone beside a null note is just a filler to complete the row, so it is compared only
        // where there is a note to colour.
        if (row.note != nullptr) {
            EXPECT_EQ(shown.templateNoteTone, row.noteTone);
        }
        EXPECT_EQ(shown.copyEnabled, row.copyEnabled);
        EXPECT_EQ(shown.copyAgain, row.copyAgain);
        EXPECT_EQ(shown.footer, row.footer);
    }
}

TEST(ResultPopupTest, FollowsTheModel)
{
    // One popup lives through the whole test and is never rebuilt, so each check after a change to
    // the model shows that the popup refreshed itself. Four drafts less the blank one leave three,
    // hence "3 титра" on the button.
    LanguageModel fixture;
    // A blank draft makes no title, so the copy does not count it.
    fixture.model->setSubtitleDrafts({draft("Привет", 0), draft("\u00A0\n", 1), draft("мир", 2), draft("снова", 4)});
    fixture.model->setTitleStyle("basic");
    Access::setTemplates(*fixture.model, true, false, false, 0);
    ResultPopup popup(*fixture.model);
    popup.show();
    auto* copy = popup.findChild<QPushButton*>("copyTitlesButton");
    const auto* diagnostic = popup.findChild<QLabel*>("resultDiagnostic");
    EXPECT_EQ(copy->text().toStdString(), "Скопировать 3 титра одной частью");
    EXPECT_TRUE(copy->isEnabled());
    EXPECT_FALSE(diagnostic->isVisibleTo(&popup));
    // The diagnostic label is hidden while its text is empty, and a text alone brings it up. Its
    // "4 титра" is free text and has no tie to the three titles counted on the button.
    fixture.model->setOutputDiagnostic("4 титра");
    EXPECT_TRUE(diagnostic->isVisibleTo(&popup));
    fixture.model->setTitlesCopied(true);
    EXPECT_EQ(copy->text().toStdString(), "Скопировать повторно");
    EXPECT_EQ(popup.findChild<QLabel*>("resultCardTitle")->text().toStdString(), "Все титры скопированы");
    // The templates set above are enough for the basic style but not for Karaoke Gradient, so the
    // change of style alone turns the popup to export only: the copy button goes and the footer
    // speaks of importing.
    fixture.model->setTitleStyle("karaokeGradient");
    EXPECT_FALSE(copy->isVisibleTo(&popup));
    EXPECT_EQ(popup.findChild<QLabel*>("resultFooter")->text().toStdString(), std::string(importFooter));
    // Read last, after the texts have changed several times, so the width is shown not to follow
    // its contents.
    EXPECT_EQ(popup.width(), 420);
}

// Without a template the English note, too, sends the user to Final Cut's
// pasteboard or to the bundle, and fits the popup.
TEST(ResultPopupTest, TheMissingTemplateNoteSaysWhatWorksInEnglish)
{
    LanguageModel fixture("en");
    // There is one title to copy, so the disabled button at the end can't be put down to an empty
    // list of drafts.
    fixture.model->setSubtitleDrafts({draft("Hello", 0)});
    fixture.model->setTitleStyle("basic");
    Access::setTemplates(*fixture.model, false, false, false, 0);
    ResultPopup popup(*fixture.model);
    popup.show();
    const auto* note = popup.findChild<QLabel*>("resultTemplateNote");
    // A missing label stops the test here, before the lines below dereference the pointer.
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisibleTo(&popup));
    EXPECT_EQ(note->text().toStdString(),
              "No Final Cut title template is loaded. Copy a sample title in Final Cut Pro and read it in the “Final Cut pasteboard "
              "diagnostics” card (turned on in the settings), or export the FCPXMLD bundle.");
    EXPECT_FALSE(popup.findChild<QPushButton*>("copyTitlesButton")->isEnabled());
}

} // namespace

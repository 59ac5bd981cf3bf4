/*
 * Builds the settings form in the constructor and applies a change as soon as a control is
 * operated, without a save step. Local helpers lay out the sections, notes and switch rows. The
 * two display switches write to the settings store directly, while the analytics consent and the
 * relaunch go through hooks, each of which may be unset. A language choice takes the longest path:
 * compare with the stored one, ask if a project is open, store, relaunch, and show a notice if
 * this instance carries on.
 */
#include "VelmoraSubtitlesApp/Windows/Settings/AppSettingsView.hpp"

#include "VelmoraSubtitlesApp/LanguageSupport.hpp"
#include "VelmoraSubtitlesApp/Localizer.hpp"
#include "VelmoraSubtitlesApp/SettingsStore.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/FocusReturn.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/RoundedPanel.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/SettingsMenu.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/SwitchControl.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora::app {
namespace {

constexpr int formWidth = 440;
constexpr int margin = 18;
constexpr int groupPadding = 12;

} // namespace

AppSettingsView::AppSettingsView(const Localizer& text, SettingsStore& settings, Hooks hooks, QWidget* parent)
    : QWidget(parent),
      text_(text),
      settings_(settings),
      hooks_(std::move(hooks))
{
    setObjectName("appSettingsView");
    Theme::fillWithWindowColour(*this);
    const auto localized = [&text](const char* key) { return QString::fromStdString(text.localized(key)); };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(margin, 16, margin, 16);
    column->setSpacing(6);
    // Puts the heading above the panel, not in it, and returns the panel's inner layout, to which
    // the caller adds its rows.
    const auto section = [&](const char* heading) {
        auto* label = new QLabel(localized(heading));
        label->setFont(Theme::font(11, QFont::DemiBold));
        Theme::setTextColor(*label, Theme::textDim());
        column->addWidget(label);
        auto* group = new RoundedPanel(8, Theme::panel(), Theme::hairline());
        auto* rows = new QVBoxLayout(group);
        rows->setContentsMargins(groupPadding, 10, groupPadding, 10);
        rows->setSpacing(8);
        column->addWidget(group);
        return rows;
    };
    const auto note = [&](QVBoxLayout* rows, const char* key) {
        auto* label = new QLabel(localized(key));
        label->setFont(Theme::font(10));
        label->setWordWrap(true);
        Theme::setTextColor(*label, Theme::textDim());
        // A wrapped label's height depends on its width, so it is worked out for the width the
        // text really gets: 440 - 2 * 18 - 2 * 12 = 380. Changing a margin or padding constant
        // keeps this right; changing the layouts' margins alone does not.
        label->setMinimumHeight(label->heightForWidth(formWidth - 2 * margin - 2 * groupPadding));
        rows->addWidget(label);
    };
    // Only reads the stored value. Callers connect to the returned switch afterwards, so setting
    // its initial state here writes nothing back.
    const auto toggle = [&](QVBoxLayout* rows, const char* key, const char* name, const char* title) {
        // As a form lays it out: the title at the left, the switch at the right.
        auto* row = new QHBoxLayout;
        auto* label = new QLabel(localized(title));
        label->setFont(Theme::font(12));
        Theme::setTextColor(*label, Theme::text());
        auto* control = new SwitchControl(QString());
        control->setObjectName(name);
        // The switch itself has no text, so assistive tools get the title of its row as its name.
        control->setAccessibleName(label->text());
        control->setChecked(settings_.boolean(key));
        row->addWidget(label);
        row->addStretch(1);
        row->addWidget(control);
        rows->addLayout(row);
        return control;
    };

    auto* languageRows = section("Язык интерфейса");
    auto* languageRow = new QHBoxLayout;
    auto* languageLabel = new QLabel(localized("Язык интерфейса"));
    languageLabel->setFont(Theme::font(12));
    Theme::setTextColor(*languageLabel, Theme::text());
    language_ = new SettingsMenu;
    language_->setObjectName("languagePicker");
    // The language names are shown in their own language, never translated.
    language_->addItem(QStringLiteral("Русский"), QStringLiteral("ru"));
    // The order of the items matters: showStoredLanguage selects Russian as index 0 and English as
    // index 1.
    language_->addItem(QStringLiteral("English"), QStringLiteral("en"));
    showStoredLanguage();
    languageRow->addWidget(languageLabel);
    languageRow->addStretch(1);
    languageRow->addWidget(language_);
    languageRows->addLayout(languageRow);
    note(languageRows, "После смены языка приложение перезапустится.");
    // The signal activated comes from the user's choice and not from setCurrentIndex, so
    // showStoredLanguage can put the menu back without starting chooseLanguage again.
    connect(language_, qOverload<int>(&QComboBox::activated), this, [this](int index) { chooseLanguage(index); });
    column->addSpacing(6);

    auto* diagnosticsRows = section("Диагностика");
    // The editor observes these keys and shows or hides its cards at once.
    auto* log = toggle(diagnosticsRows, "showLogInEditor", "showLogSwitch", "Показывать журнал в окне проекта");
    connect(log, &SwitchControl::toggled, this, [this](bool on) { settings_.setBoolean("showLogInEditor", on); });
    auto* clipboard =
        toggle(diagnosticsRows, "showClipboardDiagnostics", "showClipboardDiagnosticsSwitch", "Показывать диагностику буфера Final Cut");
    connect(clipboard, &SwitchControl::toggled, this, [this](bool on) { settings_.setBoolean("showClipboardDiagnostics", on); });
    note(diagnosticsRows, "Журнал полезен для поиска ошибок. Обычно его можно оставить скрытым.");
    column->addSpacing(6);

    auto* privacyRows = section("Конфиденциальность");
    auto* analytics = toggle(privacyRows, "anonymousAnalyticsEnabled", "analyticsSwitch", "Отправлять аналитику и сведения о сбоях");
    // Unlike the switches above, this one writes no setting itself: the decision is handed to the
    // hook.
    connect(analytics, &SwitchControl::toggled, this, [this](bool on) {
        if (hooks_.setAnalyticsEnabled) {
            hooks_.setAnalyticsEnabled(on);
        }
    });
    note(privacyRows, "Передаются только факт запуска, названия функций и количество сбоев приложения. Диагностические payload, тексты, "
                      "медиа и проекты не отправляются.");
    column->addStretch(1);

    setFixedWidth(formWidth);
    // Runs after all sections are added, so the minimum covers them: 390, or more when larger
    // fonts or longer translations need it.
    setMinimumHeight(std::max(390, column->minimumSize().height()));
}

void AppSettingsView::showEvent(QShowEvent* event)
{
    // The focus attribute belongs to the top-level window, which the view may not yet be part of
    // during construction, so it is set on showing.
    QWidget::showEvent(event);
    showFocus();
}

void AppSettingsView::showFocus()
{
    // Qt's menus draw their focus only in a window that a key moved the focus in.
    window()->setAttribute(Qt::WA_KeyboardFocusChange);
}

void AppSettingsView::showStoredLanguage()
{
    // Every language other than English selects the first item.
    language_->setCurrentIndex(LanguageSupport::selected(settings_) == AppLanguage::english ? 1 : 0);
}

void AppSettingsView::chooseLanguage(int index)
{
    // The item's data, "ru" or "en", is turned back into a language; a code that is not recognised
    // ends the method below.
    const auto chosen = appLanguage(language_->itemData(index).toString().toStdString());
    // The language already in use: nothing to store, no relaunch.
    if (!chosen || *chosen == LanguageSupport::selected(settings_)) {
        return;
    }
    // Nothing has been stored at this point, so after a refusal the stored language is still the
    // old one and reading it again restores the menu. Without the hook, or without an open
    // project, no question is asked.
    if (hooks_.hasOpenProject && hooks_.hasOpenProject() && !confirmRelaunch()) {
        showStoredLanguage();
        showFocus();
        return;
    }
    // Stored before the relaunch, so the choice is already saved when the new instance starts. It
    // also stays stored if the relaunch fails, which is what lets the notice below announce the
    // language for the next start.
    LanguageSupport::save(*chosen, settings_);
    if (hooks_.relaunch && hooks_.relaunch()) {
        return;
    }
    // This instance carries on: say so instead of leaving the promised restart
    // hanging, in the box itself (no title bar shows a window title).
    auto* notice = new QMessageBox(QMessageBox::Information, QString(),
                                   QString::fromStdString(text_.localized("Не удалось перезапустить приложение")), QMessageBox::Ok, this);
    notice->setInformativeText(QString::fromStdString(text_.localized("Новый язык интерфейса будет применён при следующем запуске.")));
    notice->setObjectName("relaunchFailedNotice");
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->setWindowModality(Qt::WindowModal);
    FocusReturn::afterClosing(*notice);
    notice->open();
}

// The four messages are passed to choose in a fixed order: nothing more lost, a running
// generation, a transcript with manual edits, a transcript alone. Swapping two of them would
// describe the wrong loss.
EditorAlerts::Alert AppSettingsView::relaunchQuestion(const Localizer& text, const LostWork& lost)
{
    const auto localized = [&text](const char* key) { return QString::fromStdString(text.localized(key)); };
    return {.objectName = QStringLiteral("relaunchAlert"),
            .title = localized("Сменить язык интерфейса?"),
            .message = lost.choose(localized("Перезапуск закроет открытый проект."),
                                   localized("Перезапуск закроет открытый проект, а идущая генерация прервётся."),
                                   localized("Перезапуск закроет открытый проект, его транскрипт и ручные правки пропадут."),
                                   localized("Перезапуск закроет открытый проект, его транскрипт пропадёт.")),
            .cancelText = localized("Не менять"),
            .destructiveText = localized("Перезапустить")};
}

// The caller needs the answer before it goes on, hence a returned bool rather than a callback. A
// hook replaces the dialog entirely; otherwise an unset lostWork hook counts as a default
// LostWork.
bool AppSettingsView::confirmRelaunch()
{
    if (hooks_.confirmRelaunch) {
        return hooks_.confirmRelaunch();
    }
    return MessageBoxAlerts::ask(this, relaunchQuestion(text_, hooks_.lostWork ? hooks_.lostWork() : LostWork{}));
}

} // namespace velmora::app

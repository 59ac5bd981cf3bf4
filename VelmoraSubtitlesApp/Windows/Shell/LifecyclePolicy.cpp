/*
 * Decides whether the application may quit, and holds a document during the first run. A request
 * to quit may put a question to the user first; termination and a successful relaunch do not. All
 * of them set one flag that is never cleared, and from then on quit requests and window closes are
 * agreed to without asking.
 */
#include "VelmoraSubtitlesApp/Windows/Shell/LifecyclePolicy.hpp"

#include "VelmoraSubtitlesApp/Localizer.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/LostWork.hpp"

#include <QCoreApplication>

#include <utility>

namespace velmora::app {

LifecyclePolicy::LifecyclePolicy(Hooks hooks, QObject* parent) : QObject(parent), hooks_(std::move(hooks)) {}

bool LifecyclePolicy::requestQuit()
{
    if (quitting_) {
        return true;
    }
    // A question usually runs its own event loop, so another request can arrive while it is open.
    // That one is refused, and the answer to the first decides.
    if (asking_) {
        return false;
    }
    // Without work to lose, or without a way to ask, the quit goes ahead unasked.
    if (hooks_.wouldLoseWork && hooks_.wouldLoseWork() && hooks_.askToQuit) {
        asking_ = true;
        const bool agreed = hooks_.askToQuit();
        asking_ = false;
        if (!agreed) {
            return false;
        }
    }
    quit();
    return true;
}

bool LifecyclePolicy::allowsClose(bool lastVisibleWindow)
{
    // Only the close of the last visible window can amount to quitting, and only where that
    // setting is on; other closes pass.
    if (quitting_ || !lastVisibleWindow || !hooks_.quitWhenLastWindowCloses) {
        return true;
    }
    return requestQuit();
}

void LifecyclePolicy::terminate() { quit(); }

bool LifecyclePolicy::relaunch(SingleInstance& instance, SingleInstance::Request onRequest, const std::function<bool()>& start)
{
    if (quitting_) {
        return false;
    }
    // The new instance must find the socket free.
    instance.close();
    if (!start()) {
        // Carrying on here: this process answers later launches again.
        (void)instance.listen(std::move(onRequest));
        return false;
    }
    // Agreed already, and from now on: no close of a window asks again. The
    // quit waits for the caller (a menu's signal) to return.
    quitting_ = true;
    // Bound to this object, so the queued call is dropped if the policy is destroyed first.
    QMetaObject::invokeMethod(
        this, [this] { quit(); }, Qt::QueuedConnection);
    return true;
}

void LifecyclePolicy::quit()
{
    // Quitting closes every window; none of those closes asks again.
    quitting_ = true;
    if (hooks_.quit) {
        hooks_.quit();
    } else {
        QCoreApplication::quit();
    }
}

void LifecyclePolicy::beginFirstRun() { firstRun_ = true; }

bool LifecyclePolicy::holdDocument(const std::filesystem::path& document)
{
    if (!firstRun_) {
        return false;
    }
    // A later document replaces the one held; true tells the caller not to open it now.
    heldDocument_ = document;
    return true;
}

std::optional<std::filesystem::path> LifecyclePolicy::endFirstRun()
{
    firstRun_ = false;
    // Takes the document out while returning it, so a second call yields nothing.
    return std::exchange(heldDocument_, std::nullopt);
}

EditorAlerts::Alert LifecyclePolicy::quitQuestion(const Localizer& text, const LostWork& lost)
{
    const auto localized = [&text](const char* key) { return QString::fromStdString(text.localized(key)); };
    return {.objectName = QStringLiteral("quitAlert"),
            .title = localized("Выйти из Velmora Subtitles?"),
            .message =
                lost.choose(localized("Открытый проект закроется."), localized("Открытый проект закроется, а идущая генерация прервётся."),
                            localized("Открытый проект закроется, его транскрипт и ручные правки пропадут."),
                            localized("Открытый проект закроется, его транскрипт пропадёт.")),
            .cancelText = localized("Отмена"),
            .destructiveText = localized("Выйти")};
}

bool LifecyclePolicy::askToQuit(const Localizer& text, const LostWork& lost, QWidget* parent)
{
    return MessageBoxAlerts::ask(parent, quitQuestion(text, lost));
}

} // namespace velmora::app

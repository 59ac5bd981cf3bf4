/*
 * Fetches an update manifest from the host named in the settings, compares its version with the
 * configured current one and keeps the outcome for display. A check raises the checking flag,
 * starts a task that fetches and decodes, then stores the result and lowers the flag. The task
 * writes the outcome while other threads may read it, so those fields share one mutex; their
 * change signals are emitted on the thread this object belongs to.
 */
#include "VelmoraSubtitlesApp/UpdateChecker.hpp"

#include "VelmoraSubtitlesApp/HTTPSURL.hpp"
#include "VelmoraSubtitlesApp/UpdateManifestCoding.hpp"

#include <QLoggingCategory>
#include <QMetaObject>
#include <QThread>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>
#include <vector>

namespace velmora::app {
namespace {

// Debug lines are off unless QT_LOGGING_RULES switches them on.
Q_LOGGING_CATEGORY(updateLog, "velmora.updates", QtInfoMsg)

constexpr double secondsPerDay = 86400;

// Wall-clock time rather than a steady clock, because the value goes into the settings and must
// still mean something in a later run.
double secondsSince1970(std::chrono::system_clock::time_point moment)
{
    return std::chrono::duration<double>(moment.time_since_epoch()).count();
}

// An optional sign, then ASCII digits, in the 64-bit range; anything else is 0.
std::int64_t versionComponent(std::string_view text)
{
    std::string_view digits = text;
    // Only the copy loses its sign, so the text keeps a minus for from_chars. One sign at most is
    // taken: "+-5" and a lone "-" both give 0.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
    // from_chars takes a minus but no plus.
    if (text.front() == '+') text.remove_prefix(1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : 0;
}

// Empty parts are dropped but unreadable ones keep their place as 0: "1..2." gives 1, 2 and
// "1.x.3" gives 1, 0, 3.
std::vector<std::int64_t> versionComponents(std::string_view version)
{
    std::vector<std::int64_t> components;
    while (!version.empty()) {
        const auto dot = version.find('.');
        const auto part = version.substr(0, dot);
        if (!part.empty()) components.push_back(versionComponent(part));
        // Without this break the last part would loop forever, as npos + 1 wraps to 0 and removes
        // nothing.
        if (dot == std::string_view::npos) break;
        version.remove_prefix(dot + 1);
    }
    return components;
}

// The version goes into a status text: a server may not fill it with pages
// of text, nor with control and format characters (a right-to-left override
// would turn the sentence around it) or line breaks.
constexpr std::int32_t maxVersionCharacters = 64;

bool isShowableVersion(std::string_view version)
{
    // A UTF-8 character takes at most 4 bytes, so more than 256 bytes cannot be 64 characters. The
    // early test also keeps the length within 32 bits for the cast below.
    if (version.empty() || version.size() > static_cast<std::size_t>(maxVersionCharacters) * 4) return false;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(version.data());
    const auto length = static_cast<std::int32_t>(version.size());
    std::int32_t characters = 0;
    for (std::int32_t at = 0; at < length; ++characters) {
        UChar32 c = 0;
        U8_NEXT(bytes, at, length, c);
        // U8_NEXT gives a negative value for ill-formed UTF-8.
        if (c < 0) return false;
        const auto category = u_charType(c);
        if (category == U_CONTROL_CHAR || category == U_FORMAT_CHAR || category == U_LINE_SEPARATOR || category == U_PARAGRAPH_SEPARATOR) {
            return false;
        }
    }
    return characters <= maxVersionCharacters;
}

} // namespace

UpdateChecker::UpdateChecker(std::shared_ptr<SettingsStore> defaults, std::shared_ptr<platform::HttpClient> session,
                             const Localizer& localizer, Configuration configuration, QObject* parent)
    : QObject(parent),
      defaults_(std::move(defaults)),
      session_(std::move(session)),
      localizer_(localizer),
      configuration_(std::move(configuration))
{
}

UpdateChecker::~UpdateChecker() = default;

void UpdateChecker::check(bool manual)
{
    const auto url = manifestURL();
    if (!url) {
        if (manual) setLastCheckMessage(localizer_.localized("Источник обновлений ещё не настроен"));
        return;
    }
    // Raised before the task starts: a quick task could otherwise lower the flag first and leave
    // it raised after the check is over.
    setChecking(true);
    tasks_.start([this, manual, url = *url](std::stop_token stop) {
        const auto manifest = fetch(url, stop);
        // A checker being destroyed takes no outcome.
        if (stop.stop_requested()) return;
        finish(manual, manifest);
    });
}

void UpdateChecker::checkAutomatically()
{
    const double last = defaults_->real(lastCheckKey);
    const double now = secondsSince1970(configuration_.now());
    // A time never stored reads as 0 and so is long past. A last check lying in the future, as
    // after the clock was set back, also starts one, or none would run until the clock caught up.
    // Exactly 86400 seconds is still too early.
    if (now - last > secondsPerDay || last > now) check(false);
}

std::optional<UpdateManifest> UpdateChecker::available() const
{
    std::lock_guard lock(mutex_);
    return available_;
}

std::string UpdateChecker::lastCheckMessage() const
{
    std::lock_guard lock(mutex_);
    return lastCheckMessage_;
}

bool UpdateChecker::isChecking() const
{
    std::lock_guard lock(mutex_);
    return isChecking_;
}

std::string UpdateChecker::currentVersion() { return AppVersion::current(); }

// Compares number by number from the left, the shorter version padded with zeros: "1.10" is newer
// than "1.9", while "1.2" and "1.2.0" are equal and give false.
bool UpdateChecker::isVersion(std::string_view version, std::string_view newerThan)
{
    const auto candidate = versionComponents(version);
    const auto reference = versionComponents(newerThan);
    const std::size_t length = std::max(candidate.size(), reference.size());
    for (std::size_t i = 0; i < length; ++i) {
        const std::int64_t left = i < candidate.size() ? candidate[i] : 0;
        const std::int64_t right = i < reference.size() ? reference[i] : 0;
        if (left != right) return left > right;
    }
    return false;
}

void UpdateChecker::waitUntilIdle() { tasks_.waitUntilIdle(); }

std::optional<std::string> UpdateChecker::manifestURL() const
{
    const std::string host = defaults_->string(hostKey).value_or("");
    if (host.empty()) qCDebug(updateLog, "Проверка обновлений: адрес сервера не задан, проверка не выполняется");
    return HTTPSURL::fromHost(host, manifestPath);
}

std::optional<UpdateManifest> UpdateChecker::fetch(const std::string& url, std::stop_token stop) const
{
    platform::HttpRequest request;
    request.url = url;
    request.headers = {{"Accept", "application/json"}};
    request.timeouts = {.connect = configuration_.timeout, .stall = configuration_.timeout};
    request.maxBodyBytes = maxManifestBytes;
    request.stopToken = std::move(stop);
    try {
        auto manifest = nlohmann::json::parse(session_->send(request).body).get<UpdateManifest>();
        // A manifest failing either test gives the same empty result as a failed transfer, so its
        // version never reaches a message and finish() records no check time.
        if (!isShowableVersion(manifest.version) || !HTTPSURL::isHTTPS(manifest.dmgURL)) return std::nullopt;
        return manifest;
    } catch (const std::exception&) {
        // Transfer, status and decoding failures alike: the check failed.
        return std::nullopt;
    }
}

// Runs on the task's thread. A failed automatic check changes no message, offer or stored time, so
// the next automatic call may try again at once.
void UpdateChecker::finish(bool manual, const std::optional<UpdateManifest>& manifest)
{
    if (manifest) {
        defaults_->setReal(lastCheckKey, secondsSince1970(configuration_.now()));
        if (isVersion(manifest->version, configuration_.currentVersion)) {
            setAvailable(manifest);
            setLastCheckMessage(localizer_.format("Доступна версия %@", manifest->version));
        } else {
            // Withdraws an offer left by an earlier check.
            setAvailable(std::nullopt);
            setLastCheckMessage(localizer_.format("У вас последняя версия (%@)", configuration_.currentVersion));
        }
    } else if (manual) {
        setLastCheckMessage(localizer_.localized("Не удалось проверить обновления"));
    }
    // Lowered last, so whoever hears that the check is over finds its result already stored.
    setChecking(false);
}

// On the object's own thread the slots connected directly run before this returns; from a task's
// thread the signal is emitted later, so a slot reads the values current by then.
void UpdateChecker::publish(void (UpdateChecker::*signal)())
{
    if (QThread::currentThread() == thread()) {
        emit(this->*signal)();
        return;
    }
    // Queued to this object's thread; a checker destroyed before then takes the call with it.
    QMetaObject::invokeMethod(
        this, [this, signal] { emit(this->*signal)(); }, Qt::QueuedConnection);
}

void UpdateChecker::setAvailable(std::optional<UpdateManifest> manifest)
{
    {
        // The inner block drops the lock before publishing, because a slot may run at once and
        // call a getter that takes it. Unlike the other setters, this one announces even an
        // unchanged value.
        std::lock_guard lock(mutex_);
        available_ = std::move(manifest);
    }
    publish(&UpdateChecker::availableChanged);
}

void UpdateChecker::setLastCheckMessage(std::string message)
{
    {
        std::lock_guard lock(mutex_);
        // An equal message sends no signal, so repeating a check with the same outcome leaves
        // listeners undisturbed.
        if (lastCheckMessage_ == message) return;
        lastCheckMessage_ = std::move(message);
    }
    publish(&UpdateChecker::lastCheckMessageChanged);
}

void UpdateChecker::setChecking(bool checking)
{
    {
        std::lock_guard lock(mutex_);
        if (isChecking_ == checking) return;
        isChecking_ = checking;
    }
    publish(&UpdateChecker::isCheckingChanged);
}

} // namespace velmora::app

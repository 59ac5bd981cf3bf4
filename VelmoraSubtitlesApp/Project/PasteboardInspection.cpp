/*
 * Saves what the clipboard holds to a private, time-stamped folder and learns Final Cut title
 * templates from it. inspect() makes the folder first, then walks the items in order, writing the
 * data of each entry to a file and logging its size, kind and first bytes. Entries of the
 * pasteboard's template type also go to capture(), which analyses the payload, stores it under the
 * template name that fits and updates the model's readiness fields and report. The folder is
 * remembered for openDiagnostics().
 */
#include "VelmoraSubtitlesApp/Project/PasteboardInspection.hpp"

#include "Platform/Foundation/AtomicWrite.hpp"
#include "Platform/PropertyList/PropertyListSerialization.hpp"
#include "VelmoraSubtitlesApp/Clipboard/FinalCutClipboardArchive.hpp"
#include "VelmoraSubtitlesApp/L10n.hpp"
#include "VelmoraSubtitlesApp/Project/FinalCutPasteboardCopy.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"

#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <set>

namespace velmora::app {
namespace {

namespace Archive = FinalCutClipboardArchive;

constexpr std::size_t safeTypeLimit = 200;

std::string_view bytesView(std::span<const std::uint8_t> data) { return {reinterpret_cast<const char*>(data.data()), data.size()}; }

// For refusals with no errno behind them: the caller picks the code that the exception carries.
[[noreturn]] void fail(const std::string& what, const std::filesystem::path& path, std::errc code)
{
    throw std::filesystem::filesystem_error(what, path, std::make_error_code(code));
}

std::string joined(const std::vector<std::string>& names)
{
    std::string result;
    for (const auto& name : names) result += (result.empty() ? "" : " | ") + name;
    return result;
}

} // namespace

// The dumps go into "Clipboard" beside the session log, so without a log file there is no place
// for them.
std::optional<std::filesystem::path> PasteboardInspection::clipboardLogDirectory(const ProjectViewModel& model)
{
    const auto& log = model.sessionLog_.file();
    if (!log) return std::nullopt;
    return log->parent_path() / "Clipboard";
}

// UTC to the second, with dashes for the colons of the time, as in "2024-05-01T12-30-45Z". Two
// dumps within one second get the same name, and makePrivateFolder() accepts the folder that
// exists.
std::string PasteboardInspection::dumpFolderName(std::chrono::system_clock::time_point moment)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char buffer[32] = {};
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H-%M-%SZ", &utc);
    return buffer;
}

// The type comes from the clipboard and becomes part of a file name, so it is cut to 200 bytes and
// anything outside the kept ASCII set turns into "_": "a/b c" gives "a_b_c". Replacement goes byte
// by byte, so a two-byte UTF-8 letter gives two underscores.
std::string PasteboardInspection::safeTypeName(std::string_view type)
{
    std::string result(type.substr(0, safeTypeLimit));
    for (char& c : result) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!keep) c = '_';
    }
    return result;
}

PasteboardInspection::Classification PasteboardInspection::classify(std::span<const std::uint8_t> data)
{
    // ASCII markers: a lossy UTF-8 decoding of the head leaves them where they are.
    const std::string_view head = bytesView(data.first(std::min<std::size_t>(data.size(), 512)));
    if (head.find("<fcpxml") != std::string_view::npos || head.find("<?xml") != std::string_view::npos) {
        return {"FCPXML", "fcpxml"};
    }
    // Parsing is the test here: the value is discarded, and a throw means the data is not a
    // property list.
    try {
        (void)platform::PropertyListSerialization::propertyList(data);
        return {bytesView(data).starts_with("bplist00") ? "plist binary" : "plist XML", "plist"};
    } catch (const std::exception&) {
        return {"binary", "bin"};
    }
}

std::string PasteboardInspection::hexPrefix(std::span<const std::uint8_t> data)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string result;
    // At most 32 bytes, so at most 64 digits; the high half comes first, so byte 0x3c gives "3c".
    for (const std::uint8_t byte : data.first(std::min<std::size_t>(data.size(), 32))) {
        result += digits[byte >> 4];
        result += digits[byte & 0xf];
    }
    return result;
}

void PasteboardInspection::makePrivateFolder(const std::filesystem::path& folder)
{
    // mkdir makes one level, so the parent must exist. An existing entry is not an error yet; the
    // checks below decide whether it can be used.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::filesystem::filesystem_error("cannot create folder", folder, std::error_code(errno, std::generic_category()));
    }
    struct stat status {};
    // lstat describes the entry itself; stat would follow a link and report its target, and the
    // link check could not work.
    if (::lstat(folder.c_str(), &status) != 0) {
        throw std::filesystem::filesystem_error("cannot inspect folder", folder, std::error_code(errno, std::generic_category()));
    }
    if (S_ISLNK(status.st_mode)) fail("is a symbolic link, not a folder", folder, std::errc::too_many_symbolic_link_levels);
    if (!S_ISDIR(status.st_mode)) fail("is not a folder", folder, std::errc::not_a_directory);
    if (status.st_uid != ::geteuid()) fail("belongs to another user", folder, std::errc::permission_denied);
    // Reached for a folder of this user: one made earlier with wider rights is narrowed to 0700,
    // and the chmod is skipped when the mode already matches.
    if ((status.st_mode & 07777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
        throw std::filesystem::filesystem_error("cannot make folder private", folder, std::error_code(errno, std::generic_category()));
    }
}

std::filesystem::path PasteboardInspection::makeDumpFolder() const
{
    const auto logDirectory = clipboardLogDirectory(model_);
    if (!logDirectory) fail("no per-user state folder", "Clipboard", std::errc::no_such_file_or_directory);
    // Creates the log's own folder and its parents with default rights; the two levels below it
    // are made private one at a time, outer first.
    std::filesystem::create_directories(logDirectory->parent_path());
    makePrivateFolder(*logDirectory);
    const auto folder = *logDirectory / dumpFolderName(model_.clock().now());
    makePrivateFolder(folder);
    return folder;
}

void PasteboardInspection::writeDump(const std::filesystem::path& file, std::span<const std::uint8_t> data)
{
    platform::writeAtomically(file, bytesView(data));
    // permissions() replaces the whole mode by default, so the file ends as 0600.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

void PasteboardInspection::inspect()
{
    ProjectViewModel& m = model_;
    const auto items = m.pasteboard_.items();
    std::filesystem::path folder;
    // Without a folder the inspection stops here: the error goes to the user and the log, and the
    // clipboard report and last folder stay as they were.
    try {
        folder = makeDumpFolder();
    } catch (const std::exception& error) {
        m.putErrorMessage(L10n::error(m.text(), error));
        m.log(std::string("ОШИБКА создания папки диагностики clipboard: ") + error.what());
        return;
    }
    // Counts distinct types over the items: two items that both declare one type add 1, not 2.
    std::set<std::string> types;
    for (const auto& item : items) {
        for (const auto& entry : item) types.insert(entry.type);
    }
    m.log("—— Диагностика clipboard Final Cut Pro ——");
    m.log("changeCount: " + std::to_string(m.pasteboard_.changeCount()) + ", items: " + std::to_string(items.size()) +
          ", types: " + std::to_string(types.size()));
    for (std::size_t i = 0; i < items.size(); ++i) {
        for (std::size_t j = 0; j < items[i].size(); ++j) {
            const auto& [type, data] = items[i][j];
            const std::string prefix = "Clipboard item " + std::to_string(i) + ", " + type + ": ";
            if (!data) {
                m.log(prefix + "тип объявлен, data недоступны");
                continue;
            }
            const auto kind = classify(*data);
            // Two types can become the same safe name; the item and entry indexes keep their files
            // apart.
            const auto name = "item-" + std::to_string(i) + "-" + std::to_string(j) + "-" + safeTypeName(type) + "." + kind.extension;
            // A failed write is logged and costs just this file; the entry is still analysed below
            // and the loop goes on.
            try {
                writeDump(folder / name, *data);
            } catch (const std::exception& error) {
                m.log("ОШИБКА записи " + type + ": " + error.what());
            }
            if (type == PasteboardTemplates::pasteboardType) capture(*data);
            m.log(prefix + Localizer::russianPlural(static_cast<std::int64_t>(data->size()), {"%d байт", "%d байта", "%d байт"}) + ", " +
                  kind.kind + ", prefix " + hexPrefix(*data));
        }
    }
    // Empty also when there are items that declare no types.
    if (types.empty()) m.putClipboardReport("Буфер пуст или данные недоступны");
    m.putLastClipboardDirectory(folder);
    m.log("Payload сохранён: " + folder.string());
}

// Errors end in the log and are not passed on, so inspect() continues with the remaining entries.
// In the branches below, store() comes before the model is told, so a store that throws leaves the
// readiness field and the report unchanged.
void PasteboardInspection::capture(std::span<const std::uint8_t> payload)
{
    ProjectViewModel& m = model_;
    const auto& templates = m.pasteboardTemplates_;
    try {
        // Checked before the analysis, so an oversized payload is not decoded at all.
        if (payload.size() > PasteboardTemplates::payloadLimit()) {
            throw std::length_error("payload of " + std::to_string(payload.size()) + " bytes is over the codec's limit of " +
                                    std::to_string(PasteboardTemplates::payloadLimit()) + " bytes; not analysed");
        }
        const auto analysis = Archive::analyze(payload);
        // The file's path is used for its parent folder, which must exist before a template is
        // stored.
        const auto folder = templates.userTemplateFile("plain");
        if (!folder) fail("no per-user data folder", "Velmora Subtitles", std::errc::no_such_file_or_directory);
        std::filesystem::create_directories(folder->parent_path());
        const auto b = std::to_string(analysis.basicTitles);
        const auto c = std::to_string(analysis.customTitles);
        const auto names = joined(analysis.displayNames);
        // The order of the cases matters. No Basic Title: nothing is stored. Basic Titles without
        // a Custom: the plain template. From there both counts are at least 1, so the karaoke
        // equality cannot hold as 0 == 0: 4 Basic Titles with 4 gradients are karaoke, while 4
        // with 3 go on to the focus check and, failing that, to the basic template.
        if (analysis.basicTitles < 1) {
            m.putClipboardReport("В буфере найдено титров: " + std::to_string(analysis.totalTitles) +
                                 ", но Basic Title и Custom не распознаны");
            m.log("Буфер FCP не подходит как шаблон: " + names);
        } else if (analysis.customTitles < 1) {
            templates.store("plain", payload);
            // Capped while still 64-bit, so the narrowing to int cannot change the value; the
            // report below gives the uncapped count.
            m.putNativeClipboardCapacity(static_cast<int>(std::min<std::int64_t>(analysis.basicTitles, 1'000'000)));
            m.putClipboardReport("Обычный образец считан: Basic Title " + b + "; Custom не найден");
            m.log("Нативный Basic Title шаблон сохранён: " + b + " слотов");
        } else if (analysis.karaokeGradients == analysis.basicTitles) {
            templates.store("karaokeGradient", payload);
            m.putKaraokeClipboardTemplateReady(true);
            const auto counts = "Custom " + c + ", подложек " + b + ", титров " + b;
            m.putClipboardReport("Karaoke Gradient считан: " + counts);
            m.log("Нативный образец Karaoke Gradient сохранён: " + counts);
        } else if (analysis.hasFocusEffect) {
            templates.store("focusBlur", payload);
            m.putFocusClipboardTemplateReady(true);
            m.putClipboardReport("Образец Focus Blur считан: Custom " + c + ", титров " + b);
            m.log("Нативный образец Focus Blur сохранён: Custom " + c + ", титров " + b + "; имена: " + names);
        } else {
            templates.store("basic", payload);
            m.putBasicClipboardTemplateReady(true);
            m.putClipboardReport("Образец «Базовый» считан: Custom " + c + ", Basic Title " + b);
            m.log("Нативный образец «Базовый» сохранён: Custom " + c + ", Basic Title " + b + "; имена: " + names);
        }
    } catch (const std::exception& error) {
        m.log("ОШИБКА сохранения clipboard-шаблона: " + FinalCutPasteboardCopy::plainDescription(error));
    }
}

void PasteboardInspection::openDiagnostics()
{
    // Does nothing until an inspection has recorded its folder.
    if (const auto& folder = model_.lastClipboardDirectory()) {
        model_.revealFile(*folder);
    }
}

} // namespace velmora::app

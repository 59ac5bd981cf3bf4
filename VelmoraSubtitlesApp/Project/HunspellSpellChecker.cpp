/*
 * Finds the installed dictionaries by scanning folders and answers whether a text is misspelled in
 * a given language. The constructor records name and path without opening a dictionary;
 * isMisspelled() looks the language up there, builds its Dictionary on first use and asks knows().
 * That converts the UTF-8 text to the dictionary's own encoding through ICU, unless the dictionary
 * is UTF-8 already, and passes the bytes to Hunspell.
 */
#include "VelmoraSubtitlesApp/Project/HunspellSpellChecker.hpp"

#include <hunspell.hxx>
#include <unicode/ucnv.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <optional>

namespace velmora::app {
namespace {

// Hunspell's SET names as ICU knows them: "ISO8859-1" is ICU's
// "ISO-8859-1", "microsoft-cp1251" its "windows-1251".
std::string icuEncodingName(std::string name)
{
    // Replaces the prefix and keeps the rest: "ISO8859-15" loses its first 3 characters and
    // becomes "ISO-8859-15"; "microsoft-cp1250" loses 12 and becomes "windows-1250". Other names,
    // such as "KOI8-R", pass unchanged.
    if (name.rfind("ISO8859", 0) == 0) {
        name = "ISO-" + name.substr(3);
    } else if (name.rfind("microsoft-cp", 0) == 0) {
        name = "windows-" + name.substr(12);
    }
    return name;
}

} // namespace

class HunspellSpellChecker::Dictionary {
public:
    explicit Dictionary(const std::filesystem::path& base)
        : hunspell_(std::filesystem::path(base).replace_extension(".aff").c_str(),
                    std::filesystem::path(base).replace_extension(".dic").c_str())
    {
        const std::string encoding = hunspell_.get_dict_encoding();
        // A dictionary that names no encoding is treated as UTF-8, and no converter is opened for
        // it.
        utf8_ = encoding.empty() || encoding == "UTF-8" || encoding == "utf-8";
        if (!utf8_) {
            UErrorCode status = U_ZERO_ERROR;
            converter_ = ucnv_open(icuEncodingName(encoding).c_str(), &status);
            if (U_FAILURE(status)) {
                // A null converter beside a false utf8_ is the mark knows() reads as an unusable
                // encoding.
                converter_ = nullptr;
            } else {
                // A character the encoding lacks must fail, not become "?".
                ucnv_setFromUCallBack(converter_, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
            }
        }
    }
    ~Dictionary()
    {
        if (converter_ != nullptr) {
            ucnv_close(converter_);
        }
    }
    // The converter is owned through a raw pointer, so a copy would close it a second time.
    Dictionary(const Dictionary&) = delete;
    Dictionary& operator=(const Dictionary&) = delete;

    [[nodiscard]] bool knows(std::string_view text)
    {
        // An encoding ICU does not know: the dictionary cannot judge anything.
        if (!utf8_ && converter_ == nullptr) {
            return true;
        }
        // No encoded form means the word is not known, so isMisspelled() reports it as misspelled.
        const auto word = encoded(text);
        return word && hunspell_.spell(*word);
    }

private:
    [[nodiscard]] std::optional<std::string> encoded(std::string_view text) const
    {
        if (utf8_) {
            return std::string(text);
        }
        // The bound keeps the size within the 32-bit length ICU takes.
        if (text.size() > 1'000'000) {
            return std::nullopt;
        }
        const icu::UnicodeString unicode =
            icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
        UErrorCode status = U_ZERO_ERROR;
        ucnv_resetFromUnicode(converter_);
        // With no buffer this call measures: ICU returns the length needed and reports an
        // overflow, which is the expected outcome here. "дом" in windows-1251 needs 3 bytes,
        // against 6 in UTF-8.
        const std::int32_t needed = unicode.extract(nullptr, 0, converter_, status);
        if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) {
            return std::nullopt;
        }
        std::string result(static_cast<std::size_t>(needed), '\0');
        status = U_ZERO_ERROR;
        ucnv_resetFromUnicode(converter_);
        // The buffer has exactly the measured length, leaving no room for a terminator; ICU
        // answers that with a warning, not a failure.
        unicode.extract(result.data(), needed, converter_, status);
        if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) {
            return std::nullopt;
        }
        return result;
    }

    Hunspell hunspell_;
    bool utf8_ = true;
    UConverter* converter_ = nullptr;
};

std::vector<std::filesystem::path> HunspellSpellChecker::systemFolders() { return {"/usr/share/hunspell"}; }

HunspellSpellChecker::HunspellSpellChecker(std::vector<std::filesystem::path> folders)
{
    for (const auto& folder : folders) {
        std::error_code error;
        // The error_code forms keep a missing or unreadable folder from throwing: its loop ends
        // and the next folder is tried.
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const auto& path = it->path();
            if (path.extension() != ".dic") {
                continue;
            }
            auto base = path;
            base.replace_extension();
            if (std::filesystem::exists(std::filesystem::path(base).replace_extension(".aff"), error)) {
                // try_emplace leaves an existing entry alone, which is what gives earlier folders
                // precedence.
                installed_.try_emplace(base.filename().string(), base);
            }
        }
    }
}

HunspellSpellChecker::~HunspellSpellChecker() = default;

std::vector<std::string> HunspellSpellChecker::availableLanguages()
{
    std::vector<std::string> names;
    for (const auto& entry : installed_) {
        names.push_back(entry.first);
    }
    return names;
}

bool HunspellSpellChecker::isMisspelled(std::string_view text, const std::string& language)
{
    const auto base = installed_.find(language);
    // Without a dictionary for the language nothing is reported as misspelled.
    if (base == installed_.end()) {
        return false;
    }
    auto [slot, inserted] = loaded_.try_emplace(language);
    if (inserted) {
        slot->second = std::make_unique<Dictionary>(base->second);
    }
    return !slot->second->knows(text);
}

} // namespace velmora::app

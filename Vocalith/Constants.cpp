/*
 * Builds the fixed lookup data: a map from language names to codes, the set of those codes, and a
 * table of device families with their models. The raw pairs and model names are compile-time
 * arrays; the containers made from them are function-local statics, filled on first use and handed
 * out by const reference. languageCodes() draws on languages(), and knownModels() on the fallback
 * table, so a first call to either also builds its source.
 */
#include "Vocalith/Constants.hpp"

#include <array>
#include <utility>

namespace vocalith::Constants {

namespace {

// In table order; the first 100 pairs carry the 100 codes, the last 12 are
// other names for codes already present.
constexpr std::array<std::pair<std::string_view, std::string_view>, 112> languagePairs = {{
    {"english", "en"},        {"chinese", "zh"},       {"german", "de"},      {"spanish", "es"},
    {"russian", "ru"},        {"korean", "ko"},        {"french", "fr"},      {"japanese", "ja"},
    {"portuguese", "pt"},     {"turkish", "tr"},       {"polish", "pl"},      {"catalan", "ca"},
    {"dutch", "nl"},          {"arabic", "ar"},        {"swedish", "sv"},     {"italian", "it"},
    {"indonesian", "id"},     {"hindi", "hi"},         {"finnish", "fi"},     {"vietnamese", "vi"},
    {"hebrew", "he"},         {"ukrainian", "uk"},     {"greek", "el"},       {"malay", "ms"},
    {"czech", "cs"},          {"romanian", "ro"},      {"danish", "da"},      {"hungarian", "hu"},
    {"tamil", "ta"},          {"norwegian", "no"},     {"thai", "th"},        {"urdu", "ur"},
    {"croatian", "hr"},       {"bulgarian", "bg"},     {"lithuanian", "lt"},  {"latin", "la"},
    {"maori", "mi"},          {"malayalam", "ml"},     {"welsh", "cy"},       {"slovak", "sk"},
    {"telugu", "te"},         {"persian", "fa"},       {"latvian", "lv"},     {"bengali", "bn"},
    {"serbian", "sr"},        {"azerbaijani", "az"},   {"slovenian", "sl"},   {"kannada", "kn"},
    {"estonian", "et"},       {"macedonian", "mk"},    {"breton", "br"},      {"basque", "eu"},
    {"icelandic", "is"},      {"armenian", "hy"},      {"nepali", "ne"},      {"mongolian", "mn"},
    {"bosnian", "bs"},        {"kazakh", "kk"},        {"albanian", "sq"},    {"swahili", "sw"},
    {"galician", "gl"},       {"marathi", "mr"},       {"punjabi", "pa"},     {"sinhala", "si"},
    {"khmer", "km"},          {"shona", "sn"},         {"yoruba", "yo"},      {"somali", "so"},
    {"afrikaans", "af"},      {"occitan", "oc"},       {"georgian", "ka"},    {"belarusian", "be"},
    {"tajik", "tg"},          {"sindhi", "sd"},        {"gujarati", "gu"},    {"amharic", "am"},
    {"yiddish", "yi"},        {"lao", "lo"},           {"uzbek", "uz"},       {"faroese", "fo"},
    {"haitian creole", "ht"}, {"pashto", "ps"},        {"turkmen", "tk"},     {"nynorsk", "nn"},
    {"maltese", "mt"},        {"sanskrit", "sa"},      {"luxembourgish", "lb"}, {"myanmar", "my"},
    {"tibetan", "bo"},        {"tagalog", "tl"},       {"malagasy", "mg"},    {"assamese", "as"},
    {"tatar", "tt"},          {"hawaiian", "haw"},     {"lingala", "ln"},     {"hausa", "ha"},
    {"bashkir", "ba"},        {"javanese", "jw"},      {"sundanese", "su"},   {"cantonese", "yue"},
    {"burmese", "my"},        {"valencian", "ca"},     {"flemish", "nl"},     {"haitian", "ht"},
    {"letzeburgesch", "lb"},  {"pushto", "ps"},        {"panjabi", "pa"},     {"moldavian", "ro"},
    {"moldovan", "ro"},       {"sinhalese", "si"},     {"castilian", "es"},   {"mandarin", "zh"},
}};

// The rows in makeFallbackConfig refer to these names by position, so a new name belongs at the
// end: inserted earlier, it would shift the later numbers and silently give devices other models.
// Raising the array size without adding a name would leave an empty entry.
constexpr std::array<std::string_view, 22> builtInModels = {
    "openai_whisper-base",                       // 1
    "openai_whisper-base.en",                    // 2
    "openai_whisper-tiny",                       // 3
    "openai_whisper-tiny.en",                    // 4
    "openai_whisper-small",                      // 5
    "openai_whisper-small.en",                   // 6
    "openai_whisper-large-v2_949MB",             // 7
    "openai_whisper-large-v2_turbo_955MB",       // 8
    "openai_whisper-large-v3_947MB",             // 9
    "openai_whisper-large-v3_turbo_954MB",       // 10
    "distil-whisper_distil-large-v3_594MB",      // 11
    "distil-whisper_distil-large-v3_turbo_600MB", // 12
    "openai_whisper-large-v3-v20240930_626MB",   // 13
    "openai_whisper-large-v3-v20240930_turbo_632MB", // 14
    "openai_whisper-large-v2",                   // 15
    "openai_whisper-large-v3",                   // 16
    "distil-whisper_distil-large-v3",            // 17
    "openai_whisper-large-v2_turbo",             // 18
    "openai_whisper-large-v3_turbo",             // 19
    "distil-whisper_distil-large-v3_turbo",      // 20
    "openai_whisper-large-v3-v20240930",         // 21
    "openai_whisper-large-v3-v20240930_turbo",   // 22
};

// Model names by their 1-based number in builtInModels.
std::vector<std::string> models(std::initializer_list<int> numbers)
{
    std::vector<std::string> names;
    names.reserve(numbers.size());
    for (int number : numbers) {
        // Number 3 reads index 2, "openai_whisper-tiny". A wrong number throws std::out_of_range
        // instead of reading outside the array: 23 gives index 22, and 0 gives -1, which wraps to
        // the largest size_t.
        names.emplace_back(builtInModels.at(static_cast<std::size_t>(number - 1)));
    }
    return names;
}

ModelSupportConfig makeFallbackConfig()
{
    // The model named on its own in a row also appears in that row's list: "openai_whisper-tiny"
    // is number 3 in {1, 2, 3, 4}. Row order shapes the first-seen order of knownModels(): the
    // first row brings 1 to 4, the second 5 to 14, the M1 row 15 to 17 and the M2 row 18 to 22, so
    // the result follows the numbering of builtInModels. The last two rows add no new names.
    std::vector<DeviceSupport> rows = {
        {"A12, A13, S9, S10",
         {"iPhone11", "iPhone12", "iPad12,1", "iPad12,2", "Watch7", "Watch8"},
         {"openai_whisper-tiny", models({1, 2, 3, 4}), {}}},
        {"A16, A17 Pro, A18",
         {"iPhone15", "iPhone16", "iPhone17", "iPad15,7", "iPad15,8", "iPad16,1", "iPad16,2"},
         {"openai_whisper-base", models({3, 4, 1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}), {}}},
        {"M1",
         {"MacBookPro17,1", "MacBookPro18,1", "MacBookPro18,2", "MacBookPro18,3", "MacBookPro18,4",
          "MacBookAir10,1", "Macmini9,1", "iMac21,1", "iMac21,2", "Mac13", "iPad13,4", "iPad13,5", "iPad13,6",
          "iPad13,7", "iPad13,8", "iPad13,9", "iPad13,10", "iPad13,11", "iPad13,16", "iPad13,17"},
         {"openai_whisper-large-v3-v20240930_626MB", models({3, 4, 1, 2, 5, 6, 15, 7, 16, 9, 17, 11, 13}), {}}},
        {"M2, M3, M4",
         {"Mac14", "Mac15", "Mac16", "iPad14,3", "iPad14,4", "iPad14,5", "iPad14,6", "iPad14,8", "iPad14,9",
          "iPad14,10", "iPad14,11", "iPad15", "iPad16"},
         {"openai_whisper-large-v3-v20240930",
          models({3, 4, 1, 2, 5, 6, 15, 7, 18, 8, 16, 9, 19, 10, 17, 11, 20, 12, 21, 22, 13, 14}),
          {}}},
        {"A14",
         {"iPhone13", "iPad13,1", "iPad13,2", "iPad13,18", "iPad13,19"},
         {"openai_whisper-base", models({3, 4, 1, 2, 5, 6}), {}}},
        {"A15",
         {"iPhone14", "iPad14,1", "iPad14,2"},
         {"openai_whisper-base", models({3, 4, 1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}), {}}},
    };
    return ModelSupportConfig("vocalith-coreml-fallback", "0.4", std::move(rows), false);
}

} // namespace

const std::map<std::string, std::string>& languages()
{
    static const std::map<std::string, std::string> table = [] {
        std::map<std::string, std::string> built;
        for (const auto& [name, code] : languagePairs) {
            // Aliases become keys of their own, so "chinese" and "mandarin" both lead to "zh".
            // Should a name occur twice, emplace keeps the first code. The map iterates in name
            // order, not table order.
            built.emplace(name, code);
        }
        return built;
    }();
    return table;
}

const std::set<std::string>& languageCodes()
{
    static const std::set<std::string> codes = [] {
        std::set<std::string> built;
        for (const auto& [name, code] : languages()) {
            // Names sharing a code collapse here: "burmese" and "myanmar" both insert "my", which
            // is kept once. This is how 112 names come down to 100 codes.
            built.insert(code);
        }
        return built;
    }();
    return codes;
}

const ModelSupportConfig& fallbackModelSupportConfig()
{
    // makeFallbackConfig runs inside this static's initialization, so nothing it calls may come
    // back to this function: re-entering the initialization on the same thread is undefined
    // behaviour. If it throws, the next call tries again.
    static const ModelSupportConfig config = makeFallbackConfig();
    return config;
}

const std::vector<std::string>& knownModels()
{
    // Taken from the device rows, not from builtInModels, so a name added to that array has no
    // effect here until a row lists its number.
    return fallbackModelSupportConfig().knownModels();
}

} // namespace vocalith::Constants

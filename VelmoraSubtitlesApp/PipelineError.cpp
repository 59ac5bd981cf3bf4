/*
 * Builds the pipeline's failures through one named function per case. Each stores its case and
 * numbers for the localised message, and a finished Russian description as what(), whatever the
 * interface language.
 */
#include "VelmoraSubtitlesApp/PipelineError.hpp"

#include "VelmoraSubtitlesApp/Localizer.hpp"

namespace velmora::app {

PipelineError::PipelineError(Case kind, std::int64_t total, const std::string& description)
    : std::runtime_error(description),
      kind_(kind),
      total_(total)
{
}

PipelineError PipelineError::noUsableAudioClips(std::int64_t total)
{
    // The count fills the description here and is also kept, so that the window's text can choose
    // its plural form again in another language.
    return {Case::noUsableAudioClips, total,
            Localizer::russianPlural(total, {"Из %d аудиоклипа ни один не удалось прочитать. Недоступные медиа были пропущены.",
                                             "Из %d аудиоклипов ни один не удалось прочитать. Недоступные медиа были пропущены.",
                                             "Из %d аудиоклипов ни один не удалось прочитать. Недоступные медиа были пропущены."})};
}

// The total is 0 where the case has no clip count, and the text has no placeholder for it.
PipelineError PipelineError::noAudioClips() { return {Case::noAudioClips, 0, "В проекте нет напрямую разрешимых аудиоклипов."}; }

PipelineError PipelineError::nothingRecognized()
{
    return {Case::nothingRecognized, 0, "Речь не распознана — проверьте язык и звук клипов."};
}

PipelineError PipelineError::builtInModelMissing()
{
    return {Case::builtInModelMissing, 0,
            "Модель распознавания Small не найдена. Установите её командой scripts/get-model в ~/.local/share/Velmora Subtitles/Models."};
}

PipelineError PipelineError::titleCountMismatch(std::int64_t expected, std::int64_t titles, std::int64_t connected)
{
    // The parameters begin with the expected number, but the text ends with it: expected 5, titles
    // 3 and connected 2 give "3 новых титра, из них подключённых 2, а ожидалось 5".
    PipelineError error(Case::titleCountMismatch, 0,
                        Localizer::russianPlural(titles,
                                                 {"После вставки в проекте %d новый титр, из них подключённых %d, а ожидалось %d.",
                                                  "После вставки в проекте %d новых титра, из них подключённых %d, а ожидалось %d.",
                                                  "После вставки в проекте %d новых титров, из них подключённых %d, а ожидалось %d."},
                                                 connected, expected));
    // The constructor takes only a total, so these three are set afterwards; the localised message
    // is filled from them and not from what().
    error.expected_ = expected;
    error.titles_ = titles;
    error.connected_ = connected;
    return error;
}

} // namespace velmora::app

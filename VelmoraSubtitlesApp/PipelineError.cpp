#include "VelmoraSubtitlesApp/PipelineError.hpp"

namespace velmora::app {

PipelineError::PipelineError(Case kind, std::int64_t total, const std::string& description)
    : std::runtime_error(description),
      kind_(kind),
      total_(total)
{
}

PipelineError PipelineError::noUsableAudioClips(std::int64_t total)
{
    return {Case::noUsableAudioClips, total,
            "Из " + std::to_string(total) + " аудиоклипов ни один не удалось прочитать. Недоступные медиа были пропущены."};
}

PipelineError PipelineError::noAudioClips() { return {Case::noAudioClips, 0, "В проекте нет напрямую разрешимых аудиоклипов."}; }

PipelineError PipelineError::nothingRecognized()
{
    return {Case::nothingRecognized, 0, "Речь не распознана — проверьте язык и звук клипов."};
}

PipelineError PipelineError::builtInModelMissing()
{
    return {Case::builtInModelMissing, 0, "Встроенная модель распознавания Small не найдена. Переустановите приложение из полного пакета."};
}

PipelineError PipelineError::titleCountMismatch(std::int64_t expected, std::int64_t titles, std::int64_t connected)
{
    PipelineError error(Case::titleCountMismatch, 0,
                        "После вставки в проекте " + std::to_string(titles) + " новых титров, из них подключённых " +
                            std::to_string(connected) + ", а ожидалось " + std::to_string(expected) + ".");
    error.expected_ = expected;
    error.titles_ = titles;
    error.connected_ = connected;
    return error;
}

} // namespace velmora::app

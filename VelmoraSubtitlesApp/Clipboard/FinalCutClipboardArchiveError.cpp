/*
 * Turns each failure kind of the archive codec into the Russian message that the exception
 * carries, so a thrown kind is enough to produce the text shown by what().
 */
#include "VelmoraSubtitlesApp/Clipboard/FinalCutClipboardArchiveError.hpp"

namespace velmora::app {

namespace {

const char* descriptionOf(FinalCutClipboardArchiveError::Case kind)
{
    using Case = FinalCutClipboardArchiveError::Case;
    // With no default label, compilers can warn when a new kind lacks a message; a value outside
    // the enumeration falls through to the empty text.
    switch (kind) {
    case Case::invalidOuterArchive: return "Буфер Final Cut имеет неизвестную внешнюю структуру.";
    case Case::invalidInnerArchive: return "Не удалось разобрать внутренний архив Final Cut.";
    case Case::noBasicTitles: return "В скопированном образце не найдены Basic Title.";
    case Case::noCustomTitle: return "В скопированном образце не найден служебный титр Custom.";
    case Case::noKaraokeGradient: return "В скопированном образце не найдена подложка Karaoke Gradient.";
    }
    return "";
}

} // namespace

FinalCutClipboardArchiveError::FinalCutClipboardArchiveError(Case kind) : std::runtime_error(descriptionOf(kind)), kind_(kind) {}

} // namespace velmora::app

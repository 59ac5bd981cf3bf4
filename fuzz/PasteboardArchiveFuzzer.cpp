// Feeds arbitrary bytes, as a pasteboard payload, to the analysis, the slot
// count and every title layout writer (and the karaoke check of what the
// karaoke writer wrote). Untrusted payloads may only ever fail with the
// codec's own error: any other exception, crash or sanitizer report is a bug.
#include <cstdint>
#include <span>
#include <vector>

#include "VelmoraSubtitlesApp/Clipboard/FinalCutClipboardArchive.hpp"

namespace {

using namespace velmora;
using namespace velmora::app;

std::vector<SubtitleDraft> subtitles()
{
    std::vector<SubtitleDraft> drafts;
    for (int i = 0; i < 3; ++i) {
        SubtitleDraft draft;
        draft.start = 1.0 + i;
        draft.end = 1.8 + i;
        draft.text = "first & <second>\nthird";
        draft.words = {SpokenWord("first", draft.start, draft.start + 0.3), SpokenWord("&", draft.start + 0.3, draft.start + 0.4),
                       SpokenWord("<second>", draft.start + 0.4, draft.start + 0.6), SpokenWord("third", draft.start + 0.6, draft.end)};
        drafts.push_back(draft);
    }
    return drafts;
}

template <typename Call>
void tolerated(Call call)
{
    try {
        call();
    } catch (const FinalCutClipboardArchiveError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    namespace Archive = FinalCutClipboardArchive;
    static const std::vector<SubtitleDraft> drafts = subtitles();
    static const KaraokeGradientSettings settings("DejaVu Sans", 60, 10, 6, 3, 1, 1);
    const std::span<const std::uint8_t> payload(data, size);

    tolerated([&] { Archive::analyze(payload); });
    (void)Archive::basicTitleCapacity(payload);
    tolerated([&] { Archive::replacingTitles(payload, drafts); });
    tolerated([&] { Archive::replacingBasicLayout(payload, drafts, false); });
    tolerated([&] { Archive::replacingBasicLayout(payload, drafts, true); });
    tolerated([&] {
        const Archive::Bytes written = Archive::replacingKaraokeLayout(payload, drafts, settings, 0.04, "Font$1\\0&<>");
        (void)Archive::validateKaraokeLayout(written, drafts.size(), std::vector<std::string>(drafts.size(), drafts.front().text));
    });
    tolerated([&] { (void)Archive::validateKaraokeLayout(payload, 2, std::nullopt); });
    return 0;
}

/*
 * Copies subtitle titles to the Final Cut Pro pasteboard through a project model whose template
 * files, fonts, settings and pasteboard come from a fixture. Template files are written before the
 * model is made, because creation already reads them. A test then sets style, drafts and an output
 * path, copies, and judges the result by the model's status, error and log and by the payload
 * decoded back from the pasteboard. Later tests look at what creation reports of its templates and
 * at the template lookup on its own.
 */
#include "VelmoraSubtitlesApp/Project/FinalCutPasteboardCopy.hpp"

#include "VelmoraCore/SubtitleTitleStyle.hpp"
#include "VelmoraSubtitlesApp/Project/PasteboardTemplates.hpp"
#include "tests/VelmoraSubtitlesApp/Project/LifecycleTestSupport.hpp"
#include "tests/VelmoraSubtitlesApp/Project/PasteboardTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <regex>

namespace velmora::app::projecttest {
namespace {

namespace Archive = FinalCutClipboardArchive;
const std::string uti(PasteboardTemplates::pasteboardType);

// Builds a draft 1.5 s long with two word timings that meet 0.7 s after its start: a start of 5
// gives 5-5.7 and 5.7-6.5. The words are the same whatever the text, so a blank draft carries
// timed words too and its text alone marks it as blank.
SubtitleDraft draft(std::string text, double start)
{
    SubtitleDraft result;
    result.id = platform::UUID::random();
    result.text = std::move(text);
    result.start = start;
    result.end = start + 1.5;
    result.words = {SpokenWord("word", start, start + 0.7), SpokenWord("more", start + 0.7, start + 1.5)};
    return result;
}

// Three drafts to copy (one with its blanks kept) and two blank ones that are not.
std::vector<SubtitleDraft> drafts()
{
    // Starts lie 2 s apart and a draft lasts 1.5 s, so none overlap. The blank ones sit between
    // the others: a copy that stopped at the first blank would give one title, not three.
    return {draft("word more", 1), draft(" \n\t", 3), draft("  word more ", 5), draft("", 7), draft("word more", 9)};
}

// Every text and data value of the payload's object table, joined.
std::string archiveText(const Bytes& payload)
{
    std::string text;
    // Values of other kinds are passed over. Data is taken byte for byte, so text stored inside a
    // data value can be found too, and the newline after each value keeps a search from matching
    // across two neighbours.
    for (const auto& object : Archive::decodedObjects(payload).second) {
        if (const auto* string = object.as<std::string>()) text += *string + "\n";
        if (const auto* data = object.as<platform::PropertyListData>()) text += std::string(data->begin(), data->end()) + "\n";
    }
    return text;
}

// The order matters: caseName() uses the value as an index into its array of names. An unusable
// template is a file that exists but holds just the six letters "bplist".
enum class Template { absent, present, unusable };

// One row of the table: style and state are the inputs, the other fields what the copy must leave
// behind. The three counts are compared only when copied is true, so failing rows leave them at
// zero.
struct CopyCase {
    std::string style;
    Template state;
    // Expected both of the offer made before the copy and of the flag read after it.
    bool copied;
    // Of the missing-template message, or of the success status.
    std::string text;
    std::int64_t basicTitles = 0;
    std::int64_t customTitles = 0;
    std::int64_t karaokeGradients = 0;
};

class FinalCutPasteboardCopyTest : public ::testing::TestWithParam<CopyCase> {};

TEST_P(FinalCutPasteboardCopyTest, CopiesFromTheStylesTemplateOrSaysWhatIsMissing)
{
    const CopyCase& row = GetParam();
    ModelFixture fixture;
    RecordedAnalytics analytics(fixture.store);
    fixture.analytics = analytics.client.get();
    // A style string naming no style is copied as plain, from the plain template.
    const std::string resourceStyle = velmora::subtitleTitleStyleFromRawValue(row.style) ? row.style : "plain";
    if (row.state == Template::present) writeFile(resourceTemplate(fixture, resourceStyle), usableTemplate(row.style));
    if (row.state == Template::unusable) writeFile(resourceTemplate(fixture, resourceStyle), {'b', 'p', 'l', 'i', 's', 't'});
    auto model = fixture.make();
    model->setTitleStyle(row.style);
    model->setSubtitleDrafts(drafts());
    // A copy does nothing until the model has an output, so a path is set by hand instead of
    // running a generation. The test itself writes nothing there.
    ProjectLifecycleTestAccess::setOutput(*model, fixture.folder / "out.fcpxmld");
    // Taken after the setup calls, since a failed copy has to leave the status as it stood and
    // speak through the error and the log.
    const auto statusBefore = model->status();

    EXPECT_EQ(model->supportsNativeClipboardForSelectedStyle(), row.copied);
    model->copyTitlesForFinalCut();

    EXPECT_EQ(model->titlesCopied(), row.copied);
    if (!row.copied) {
        EXPECT_EQ(model->errorMessage(), row.text);
        // The log names the style by its raw string, the message by its display name: for
        // "outline" the log says outline while the message says Обычный.
        EXPECT_TRUE(logHas(*model, "Копирование " + row.style + " не выполнено: отсутствует нативный clipboard-шаблон"));
        EXPECT_EQ(model->status(), statusBefore);
        EXPECT_TRUE(fixture.pasteboard.content.empty());
        EXPECT_TRUE(analytics.events().empty());
        // A failed copy ends here, as the checks below index into a pasteboard that stays empty
        // for it.
        return;
    }
    EXPECT_EQ(model->status(), row.text);
    EXPECT_EQ(model->errorMessage(), std::nullopt);
    // The whole list is compared, so an event sent by the setup, or a second one sent by the copy,
    // would fail the row.
    EXPECT_EQ(analytics.events(), std::vector<std::string>{"copy_option_v"});
    // Fatal checks, because the lines below index straight into the one entry and its one item.
    ASSERT_EQ(fixture.pasteboard.content.size(), 1u);
    ASSERT_EQ(fixture.pasteboard.content[0].size(), 1u);
    EXPECT_EQ(fixture.pasteboard.content[0][0].type, uti);
    const Bytes& payload = *fixture.pasteboard.content[0][0].data;
    const auto analysis = Archive::analyze(payload);
    EXPECT_EQ(analysis.basicTitles, row.basicTitles);
    EXPECT_EQ(analysis.customTitles, row.customTitles);
    EXPECT_EQ(analysis.karaokeGradients, row.karaokeGradients);
    EXPECT_NE(archiveText(payload).find("  word more "), std::string::npos) << "texts are copied untrimmed";
    // The count is 3 for all copied rows: what a style adds, such as a Custom title or gradients,
    // does not enter this line.
    EXPECT_TRUE(logHas(*model, "В единый нативный clipboard FCP записано: 3 Basic Title"));
    // The size is measured on the payload and put through the plural helper, since neither the
    // number nor the ending that goes with it is fixed by the test.
    EXPECT_TRUE(logHas(
        *model, ", архив: " + Localizer::russianPlural(static_cast<std::int64_t>(payload.size()), {"%d байт", "%d байта", "%d байт"})));
}

std::string missing(const std::string& name)
{
    return "Для " + name + " используйте экспорт FCPXMLD — нативный образец буфера ещё не добавлен.";
}

// Five styles give two failing rows and one copied row each, fifteen in all. "outline" shares the
// display name and the success status of "plain".
std::vector<CopyCase> copyCases()
{
    std::vector<CopyCase> cases;
    const std::vector<std::pair<std::string, std::string>> styles = {{"plain", "Обычный"},
                                                                     {"basic", "Базовый"},
                                                                     {"focusBlur", "Focus Blur"},
                                                                     {"karaokeGradient", "Karaoke Gradient"},
                                                                     {"outline", "Обычный"}};
    for (const auto& [style, name] : styles) {
        // A missing file and one that cannot be decoded must read the same to the user, hence one
        // message for both.
        cases.push_back({style, Template::absent, false, missing(name)});
        cases.push_back({style, Template::unusable, false, missing(name)});
    }
    const std::string done = " скопированы — нажмите ⌥V в Final Cut Pro";
    cases.push_back({"plain", Template::present, true, "Все 3 титра" + done, 3, 0, 0});
    cases.push_back({"outline", Template::present, true, "Все 3 титра" + done, 3, 0, 0});
    // The numbers are Basic Titles, Custom titles and gradients, in that order. The Custom title
    // comes once for the whole copy, however many drafts there are.
    cases.push_back({"basic", Template::present, true, "Все 3 титра + Custom" + done, 3, 1, 0});
    cases.push_back({"focusBlur", Template::present, true, "Все 3 титра + Custom" + done, 3, 1, 0});
    // Gradients go with the titles, one for each, so three copied drafts give 3 while Custom stays
    // at 1.
    cases.push_back({"karaokeGradient", Template::present, true, "Все 3 титра + 3 Karaoke Gradient + Custom" + done, 3, 1, 3});
    return cases;
}

// GoogleTest needs names that are unique and made of letters, digits or underscores: "plain" with
// Template::absent becomes "plainAbsent".
std::string caseName(const ::testing::TestParamInfo<CopyCase>& info)
{
    static const char* const states[] = {"Absent", "Present", "Unusable"};
    return info.param.style + states[static_cast<int>(info.param.state)];
}

INSTANTIATE_TEST_SUITE_P(StylesAndTemplates, FinalCutPasteboardCopyTest, ::testing::ValuesIn(copyCases()), caseName);

// All is ready except the output path, so its absence alone stops the copy. Unlike a missing
// template, this leaves no error and no log line.
TEST(FinalCutPasteboardCopy, WithoutAGeneratedBundleNothingHappens)
{
    ModelFixture fixture;
    writeFile(resourceTemplate(fixture, "plain"), usableTemplate("plain"));
    auto model = fixture.make();
    model->setSubtitleDrafts(drafts());
    const auto lines = model->logLines();
    const auto status = model->status();
    model->copyTitlesForFinalCut();
    EXPECT_EQ(model->logLines(), lines);
    EXPECT_EQ(model->status(), status);
    EXPECT_EQ(model->errorMessage(), std::nullopt);
    EXPECT_FALSE(model->titlesCopied());
    EXPECT_TRUE(fixture.pasteboard.content.empty());
}

// Drafts of no-break, wide and other Unicode spaces are blank: not copied, not counted.
TEST(FinalCutPasteboardCopy, DraftsOfUnicodeSpacesAreNotCopied)
{
    ModelFixture fixture;
    writeFile(resourceTemplate(fixture, "plain"), usableTemplate("plain"));
    auto model = fixture.make();
    auto copied = drafts();
    // The start follows from the list's size: five drafts are there already, so the added ones
    // begin at 11 + 2 * 5 = 21, then 23, 25 and 27, clear of the last earlier one, which ends at
    // 10.5.
    for (const char* blank : {"\u00A0", "\u3000\u2003", "\u202F \u00A0\n", "\u205F\u2028\u0085"})
        copied.push_back(draft(blank, 11 + 2.0 * static_cast<double>(copied.size())));
    model->setSubtitleDrafts(copied);
    ProjectLifecycleTestAccess::setOutput(*model, fixture.folder / "out.fcpxmld");
    model->copyTitlesForFinalCut();
    ASSERT_TRUE(model->titlesCopied()) << model->errorMessage().value_or("");
    EXPECT_EQ(model->status(), "Все 3 титра скопированы — нажмите ⌥V в Final Cut Pro");
    EXPECT_EQ(Archive::analyze(*fixture.pasteboard.content[0][0].data).basicTitles, 3);
    EXPECT_TRUE(logHas(*model, "В единый нативный clipboard FCP записано: 3 Basic Title"));
}

TEST(FinalCutPasteboardCopy, ACodecFailureIsShownLoggedAndClearsTheCopiedFlag)
{
    ModelFixture fixture;
    writeFile(resourceTemplate(fixture, "karaokeGradient"), usableTemplate("karaokeGradient"));
    auto model = fixture.make();
    model->setTitleStyle("karaokeGradient");
    // The template is usable, but its only draft is blank. With nothing left to copy, the codec's
    // error is reported instead of an empty payload being written.
    model->setSubtitleDrafts({draft("  ", 1)});
    ProjectLifecycleTestAccess::setOutput(*model, fixture.folder / "out.fcpxmld");
    // Set by hand, because the flag is false on a fresh model and the check below would then pass
    // without the copy having cleared it.
    model->setTitlesCopied(true);
    model->copyTitlesForFinalCut();
    EXPECT_FALSE(model->titlesCopied());
    // The user is shown the error's text, while the log carries the name of its case.
    EXPECT_EQ(model->errorMessage(), FinalCutClipboardArchiveError(FinalCutClipboardArchiveError::Case::invalidInnerArchive).what());
    EXPECT_TRUE(logHas(*model, "ОШИБКА копирования титров: invalidInnerArchive"));
    EXPECT_TRUE(fixture.pasteboard.content.empty());
}

TEST(FinalCutPasteboardCopy, KaraokeTitlesCarryTheFontsPostScriptNameOrHelvetica)
{
    for (const auto& [family, expected] :
         {std::pair<std::string, std::string>{"DejaVu Sans", "DejaVuSans"}, {"No Such Font", "Helvetica"}}) {
        SCOPED_TRACE(family);
        // A new fixture for each family, so that content[0] below is the payload of this round and
        // not of the one before.
        ModelFixture fixture;
        // Just the first of the two families is listed, which sends the second one to the
        // Helvetica fallback.
        fixture.fonts.families = {"DejaVu Sans"};
        writeFile(resourceTemplate(fixture, "karaokeGradient"), usableTemplate("karaokeGradient"));
        auto model = fixture.make();
        model->setTitleStyle("karaokeGradient");
        model->setKaraokeFontName(family);
        model->setSubtitleDrafts({draft("word more", 1)});
        ProjectLifecycleTestAccess::setOutput(*model, fixture.folder / "out.fcpxmld");
        model->copyTitlesForFinalCut();
        ASSERT_TRUE(model->titlesCopied()) << model->errorMessage().value_or("");
        // Searched together with its tags, so the name appearing elsewhere in the archive does not
        // count.
        EXPECT_NE(archiveText(*fixture.pasteboard.content[0][0].data).find("<font>" + expected + "</font>"), std::string::npos);
    }
}

TEST(FinalCutPasteboardCopy, KaraokeDiagnosticsLogEachDraftsWordBoxes)
{
    ModelFixture fixture;
    fixture.store->setBoolean("showClipboardDiagnostics", true);
    writeFile(resourceTemplate(fixture, "karaokeGradient"), usableTemplate("karaokeGradient"));
    auto model = fixture.make();
    model->setTitleStyle("karaokeGradient");
    model->setSubtitleDrafts({draft("word more", 1), draft("word more", 3)});
    ProjectLifecycleTestAccess::setOutput(*model, fixture.folder / "out.fcpxmld");
    model->copyTitlesForFinalCut();
    ASSERT_TRUE(model->titlesCopied());
    // Matches a line such as "] Karaoke 1: word: x=-12.50, w=40.00 | more: x=3.25, w=38.10". A
    // position may be negative, a width may not, both have two decimals, and nothing may follow
    // the second word.
    const std::regex line(R"(\] Karaoke ([12]): word: x=-?\d+\.\d\d, w=\d+\.\d\d \| more: x=-?\d+\.\d\d, w=\d+\.\d\d$)");
    int found = 0;
    // Counted over the whole log: two drafts must give two lines, and any further match would fail
    // the test.
    for (const auto& text : model->logLines()) found += std::regex_search(text, line) ? 1 : 0;
    EXPECT_EQ(found, 2);
}

// Creation reads the four templates; the report is of the last one loaded.
TEST(FinalCutPasteboardCopy, CreationMarksEachUsableTemplateAndReportsTheLast)
{
    ModelFixture fixture;
    for (const char* style : {"plain", "basic", "focusBlur", "karaokeGradient"})
        writeFile(resourceTemplate(fixture, style), usableTemplate(style));
    auto model = fixture.make();
    // The capacity comes from the plain template, whose three titles the log line below names too.
    // The other styles are marked by a flag each.
    EXPECT_EQ(model->nativeClipboardCapacity(), 3);
    EXPECT_TRUE(model->basicClipboardTemplateReady());
    EXPECT_TRUE(model->focusClipboardTemplateReady());
    EXPECT_TRUE(model->karaokeClipboardTemplateReady());
    EXPECT_EQ(model->clipboardReport(), "Образец Karaoke Gradient: 2 подложки, 2 титра");
    EXPECT_TRUE(logHas(*model, "Загружен нативный clipboard-шаблон: 3 титра"));
    EXPECT_TRUE(logHas(*model, "Загружен образец буфера «Базовый»: Custom 1, Basic Title 2"));
    EXPECT_TRUE(logHas(*model, "Загружен образец буфера Focus Blur: Custom 1, титров 2"));
    EXPECT_TRUE(logHas(*model, "Загружен образец Karaoke Gradient: Custom 1, подложек 2, титров 2"));

    // A plain template without anchored Basic Titles is reported but not offered.
    ModelFixture empty;
    // A builder given nothing still yields a payload that decodes, unlike a truncated file. So the
    // report moves on from its initial text although the capacity stays at 0.
    writeFile(resourceTemplate(empty, "plain"), ClipboardPayloadBuilder().payload());
    auto unanchored = empty.make();
    EXPECT_EQ(unanchored->clipboardReport(), "Сохранён нативный образец: 0 Basic Title");
    EXPECT_EQ(unanchored->nativeClipboardCapacity(), 0);
    EXPECT_FALSE(unanchored->supportsNativeClipboardForSelectedStyle());
}

// The user's template wins; one that cannot be read as a regular file (a
// folder, a pipe that must not block the read) falls back to the resource.
TEST(PasteboardTemplates, TheUsersTemplateComesFirstAndAnUnreadableOneFallsBack)
{
    testsupport::TemporaryFolder folder;
    const PasteboardTemplates templates(folder / "data", folder / "resources");
    // A path is returned although no file exists there yet, which lets the test write to it later.
    const auto user = *templates.userTemplateFile("karaokeGradient");
    EXPECT_EQ(user, folder / "data" / "Velmora Subtitles" / "fcp-karaoke-gradient-clipboard-template.plist");
    EXPECT_EQ(*templates.userTemplateFile("outline"), folder / "data" / "Velmora Subtitles" / "fcp-clipboard-template.plist");
    // The style becomes a file name under ClipboardTemplates, so one holding a slash gets no path
    // at all. "../settings" would otherwise lead to a settings.plist beside that folder.
    EXPECT_EQ(templates.resourceTemplateFile("../settings"), std::nullopt);
    EXPECT_EQ(templates.resourceTemplateFile("a/b"), std::nullopt);
    EXPECT_EQ(templates.data("karaokeGradient"), std::nullopt);

    // One byte is enough to tell which file answered, 'r' for the resource and 'u' for the user's.
    // It also shows that data() hands over bytes without decoding them.
    writeFile(folder / "resources" / "ClipboardTemplates" / "karaokeGradient.plist", {'r'});
    EXPECT_EQ(templates.data("karaokeGradient"), Bytes{'r'});
    writeFile(user, {'u'});
    EXPECT_EQ(templates.data("karaokeGradient"), Bytes{'u'});

    // The folder, the pipe and the oversized file take the same path in turn, so what stood there
    // has to go first.
    std::filesystem::remove(user);
    std::filesystem::create_directories(user);
    EXPECT_EQ(templates.data("karaokeGradient"), Bytes{'r'});
    std::filesystem::remove(user);
    // Opening a pipe for reading normally waits for a writer, and this one has none. The check is
    // fatal because without the pipe the path would merely be missing, and the fallback would
    // prove nothing about pipes.
    ASSERT_EQ(::mkfifo(user.c_str(), 0600), 0);
    EXPECT_EQ(templates.data("karaokeGradient"), Bytes{'r'});
    std::filesystem::remove(user);
    // Over the codec's limit: refused by its size, without reading it.
    writeFile(user, {'u'});
    // One byte above the limit. The file is grown by its length alone, whereas store() below has
    // to be handed a buffer of that size.
    std::filesystem::resize_file(user, PasteboardTemplates::payloadLimit() + 1);
    EXPECT_EQ(templates.data("karaokeGradient"), Bytes{'r'});
    EXPECT_THROW(templates.store("plain", Bytes(PasteboardTemplates::payloadLimit() + 1)), std::length_error);

    // With neither folder given, reading finds nothing and that is no error, but storing has
    // nowhere to write and throws.
    EXPECT_EQ(PasteboardTemplates(std::nullopt, std::nullopt).data("plain"), std::nullopt);
    EXPECT_THROW(PasteboardTemplates(std::nullopt, std::nullopt).store("plain", Bytes{'x'}), std::filesystem::filesystem_error);
}

TEST(PasteboardTemplates, ATruncatedTemplateLeavesItsStyleNotReady)
{
    ModelFixture fixture;
    for (const char* style : {"plain", "basic", "focusBlur", "karaokeGradient"}) {
        auto bytes = usableTemplate(style);
        // Half the bytes keep the opening of a usable template, so the file starts out right and
        // fails further in. Making the model must survive this for all four styles.
        bytes.resize(bytes.size() / 2);
        writeFile(resourceTemplate(fixture, style), bytes);
    }
    auto model = fixture.make();
    EXPECT_EQ(model->nativeClipboardCapacity(), 0);
    EXPECT_FALSE(model->basicClipboardTemplateReady());
    EXPECT_FALSE(model->focusClipboardTemplateReady());
    EXPECT_FALSE(model->karaokeClipboardTemplateReady());
    // The text of a model that has loaded no template: a failed load leaves the report untouched.
    EXPECT_EQ(model->clipboardReport(), "Буфер FCP ещё не считан");
}

} // namespace
} // namespace velmora::app::projecttest

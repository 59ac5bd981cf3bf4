#include "VelmoraSubtitlesApp/HandOverMessage.hpp"

#include "HandOverBytes.hpp"

#include <QDataStream>
#include <QIODevice>
#include <QStringList>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

using Documents = std::vector<std::filesystem::path>;
using Status = HandOverMessage::Status;

using handovertest::bigEndian;
using handovertest::written;

// Reads the bytes in pieces of `piece`; the status after each piece but the last must be incomplete.
HandOverMessage readInPieces(const QByteArray& bytes, qsizetype piece)
{
    HandOverMessage message;
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        EXPECT_EQ(message.status(), Status::incomplete) << "at byte " << at;
        message.read(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
    }
    return message;
}

TEST(HandOverMessageTest, ReadsTheListAQtStreamWritesInAnyPieces)
{
    const struct {
        const char* label;
        QStringList paths;
        Documents documents;
    } cases[] = {
        {"no documents", {}, {}},
        {"one", {"/p/a.fcpxml"}, {"/p/a.fcpxml"}},
        {"empty, null and non-Latin", {"", QString(), QString::fromUtf8("/проекты/ёлка ü.fcpxmld")}, {"", "", "/проекты/ёлка ü.fcpxmld"}},
    };
    for (const auto& testCase : cases) {
        for (const qsizetype piece : {1, 5, 4096}) {
            const HandOverMessage message = readInPieces(written(testCase.paths), piece);
            EXPECT_EQ(message.status(), Status::complete) << testCase.label << ", pieces of " << piece;
            EXPECT_EQ(message.documents(), testCase.documents) << testCase.label << ", pieces of " << piece;
        }
    }
}

// A launch's message names its documents byte for byte: a leading byte-order
// mark, and names that are not UTF-8 (a Latin-1 "café", stray and cut-off
// sequences, an encoded surrogate).
TEST(HandOverMessageTest, EncodedDocumentsReadBackAsTheyAre)
{
    const Documents documents = {
        "\xEF\xBB\xBF/p/a.fcpxml",
        "/проекты/ёлка.fcpxmld",
        "",
        "/p/caf\xE9.fcpxml",
        "/p/\x80\xFF\xC3.fcpxml",
        "/p/\xED\xB3\xA9.fcpxml",
        "/p/\xF0\x9F\x8E\xAC\xE9\xF0\x9F.fcpxml",
    };
    HandOverMessage message;
    EXPECT_EQ(message.read(HandOverMessage::encode(documents)), Status::complete);
    EXPECT_EQ(message.documents(), documents);
}

// A path ends at a NUL byte when opened: "/tmp/a\0b.fcpxml" would open "/tmp/a".
// A message naming one is refused; a launch leaves such a document out.
TEST(HandOverMessageTest, APathHoldingANulIsRefused)
{
    HandOverMessage message;
    EXPECT_EQ(message.read(written({"/p/ok.fcpxml", QStringLiteral("/tmp/a") + QChar(u'\0') + QStringLiteral("b.fcpxml")})),
              Status::refused);

    HandOverMessage launched;
    EXPECT_EQ(launched.read(HandOverMessage::encode({std::string("/tmp/a\0b.fcpxml", 15), "/p/ok.fcpxml"})), Status::complete);
    EXPECT_EQ(launched.documents(), Documents{"/p/ok.fcpxml"});
}

// A launch's own message holds as many documents, from the first, as the bounds allow,
// and reads back whole.
TEST(HandOverMessageTest, EncodesTheFirstDocumentsThatFit)
{
    Documents many;
    for (std::uint32_t i = 0; i < HandOverMessage::maximumDocuments + 1; ++i) many.emplace_back("/p/" + std::to_string(i));
    const std::string longPath = "/" + std::string(3000, 'x');
    const Documents manyLong(400, longPath);
    const struct {
        const char* label;
        Documents documents;
        std::size_t kept;
    } cases[] = {
        {"more than the count allows", many, HandOverMessage::maximumDocuments},
        // 4 + 6004 bytes each: 174 within a megabyte.
        {"more than the bytes allow", manyLong, (HandOverMessage::maximumBytes - 4) / (4 + 2 * longPath.size())},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.label);
        const QByteArray bytes = HandOverMessage::encode(testCase.documents);
        EXPECT_LE(static_cast<std::size_t>(bytes.size()), HandOverMessage::maximumBytes) << testCase.label;
        HandOverMessage message;
        EXPECT_EQ(message.read(bytes), Status::complete) << testCase.label;
        EXPECT_EQ(message.documents(), Documents(testCase.documents.begin(), testCase.documents.begin() + testCase.kept)) << testCase.label;
    }
}

// Refused as soon as the bytes that break a bound arrive, without waiting for (or
// making room for) what they announce.
TEST(HandOverMessageTest, RefusesAMessageBeyondItsBoundsAtOnce)
{
    constexpr auto maximum = static_cast<quint32>(HandOverMessage::maximumBytes);
    const auto path = [](quint32 length) { return bigEndian(length) + QByteArray(length, 'a'); };
    const struct {
        const char* label;
        QByteArray bytes;
    } cases[] = {
        {"a count of 0xFFFFFFF0", bigEndian(0xFFFFFFF0)},
        {"one document too many", bigEndian(HandOverMessage::maximumDocuments + 1)},
        {"a path of 0xFFFFFFF0 bytes", bigEndian(1) + bigEndian(0xFFFFFFF0)},
        {"a path of an odd length", bigEndian(1) + bigEndian(3)},
        {"a second path ending past the last byte allowed", bigEndian(2) + path(maximum - 16) + bigEndian(10)},
        // The third path's length would end 2 bytes past the last allowed.
        {"a length field crossing the last byte allowed", bigEndian(3) + path(maximum - 14) + bigEndian(0) + bigEndian(0)},
    };
    for (const auto& testCase : cases) {
        HandOverMessage message;
        EXPECT_EQ(message.read(testCase.bytes), Status::refused) << testCase.label;
        EXPECT_EQ(message.read(written({"/p/a.fcpxml"})), Status::refused) << testCase.label;
    }
}

// What follows a whole message is not part of it.
TEST(HandOverMessageTest, BytesAfterAWholeMessageAreIgnored)
{
    HandOverMessage message;
    EXPECT_EQ(message.read(written({"/p/a.fcpxml"}) + bigEndian(0xFFFFFFF0)), Status::complete);
    EXPECT_EQ(message.read(QByteArray(10, 'x')), Status::complete);
    EXPECT_EQ(message.documents(), Documents{"/p/a.fcpxml"});
}

} // namespace
} // namespace velmora::app

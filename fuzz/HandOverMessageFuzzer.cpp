// The message a later launch hands to the running instance, read from arbitrary
// bytes: the outcome must not depend on how the bytes are split into reads, a
// whole message must be the list Qt's own stream reads from the same bytes
// (each path's bytes as LocalFilePath gives them, none holding a NUL), and its
// documents must encode to a message that reads back the same. Any crash,
// abort or sanitizer report is a bug.
#include <QByteArray>
#include <QDataStream>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "VelmoraSubtitlesApp/HandOverMessage.hpp"
#include "VelmoraSubtitlesApp/LocalFilePath.hpp"

using velmora::app::HandOverMessage;
namespace LocalFilePath = velmora::app::LocalFilePath;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    HandOverMessage whole;
    whole.read(bytes);
    for (const qsizetype piece : {1, 3, 64}) {
        HandOverMessage pieces;
        for (qsizetype at = 0; at < bytes.size(); at += piece) {
            pieces.read(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
        }
        if (pieces.status() != whole.status() || pieces.documents() != whole.documents()) std::abort();
    }
    if (whole.status() != HandOverMessage::Status::complete) return 0;

    // The count is within bounds, so Qt's reader reserves little.
    QDataStream stream(bytes);
    QStringList paths;
    stream >> paths;
    if (stream.status() != QDataStream::Ok || static_cast<std::size_t>(paths.size()) != whole.documents().size()) std::abort();
    for (qsizetype i = 0; i < paths.size(); ++i) {
        const auto& document = whole.documents()[static_cast<std::size_t>(i)];
        if (LocalFilePath::fromText(paths[i]) != document || document.native().find('\0') != std::string::npos) std::abort();
    }
    HandOverMessage again;
    if (again.read(HandOverMessage::encode(whole.documents())) != HandOverMessage::Status::complete ||
        again.documents() != whole.documents()) {
        std::abort();
    }
    return 0;
}

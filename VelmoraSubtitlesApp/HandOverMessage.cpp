#include "VelmoraSubtitlesApp/HandOverMessage.hpp"

#include "VelmoraSubtitlesApp/LocalFilePath.hpp"

#include <QDataStream>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <QtEndian>

#include <algorithm>

namespace velmora::app {
namespace {

constexpr qsizetype fieldBytes = 4;
constexpr std::uint32_t nullText = 0xFFFFFFFF;

} // namespace

QByteArray HandOverMessage::encode(const std::vector<std::filesystem::path>& documents)
{
    QStringList paths;
    std::size_t bytes = fieldBytes;
    for (const auto& document : documents) {
        if (document.native().find('\0') != std::string::npos) {
            continue; // names no file, and the reader refuses it
        }
        // Every byte, a leading U+FEFF and bytes that are not UTF-8 included.
        const QString path = LocalFilePath::toText(document);
        bytes += fieldBytes + 2 * static_cast<std::size_t>(path.size());
        if (static_cast<std::size_t>(paths.size()) == maximumDocuments || bytes > maximumBytes) {
            break;
        }
        paths << path;
    }
    QByteArray message;
    QDataStream stream(&message, QIODevice::WriteOnly);
    stream << paths;
    return message;
}

HandOverMessage::Status HandOverMessage::read(QByteArrayView bytes)
{
    if (status_ != Status::incomplete) {
        return status_;
    }
    // Never more kept than a message may hold: what lies beyond is past its end,
    // or makes it too long.
    const std::size_t room = maximumBytes - consumed_ - static_cast<std::size_t>(pending_.size());
    const bool beyond = static_cast<std::size_t>(bytes.size()) > room;
    pending_.append(bytes.first(static_cast<qsizetype>(std::min(room, static_cast<std::size_t>(bytes.size())))));
    if (!readFields()) {
        status_ = Status::refused;
    } else if (count_ && documents_.size() == *count_) {
        status_ = Status::complete;
    } else if (beyond) {
        status_ = Status::refused;
    }
    if (status_ != Status::incomplete) {
        pending_.clear();
        pending_.squeeze();
    }
    return status_;
}

bool HandOverMessage::readFields()
{
    qsizetype offset = 0;
    const auto number = [this, &offset] { return qFromBigEndian<std::uint32_t>(pending_.constData() + offset); };
    if (!count_ && pending_.size() >= fieldBytes) {
        if (number() > maximumDocuments) {
            return false;
        }
        count_ = number();
        offset += fieldBytes;
        documents_.reserve(*count_);
    }
    while (count_ && documents_.size() < *count_ && pending_.size() - offset >= fieldBytes) {
        const std::uint32_t length = number();
        if (length == nullText) {
            documents_.emplace_back();
            offset += fieldBytes;
            continue;
        }
        // A length of UTF-16 is even, and must end within the bounds.
        const std::size_t end = consumed_ + static_cast<std::size_t>(offset + fieldBytes) + length;
        if (length % 2 != 0 || end > maximumBytes) {
            return false;
        }
        if (pending_.size() - offset < fieldBytes + static_cast<qsizetype>(length)) {
            break; // the rest of the path is still on its way
        }
        const QByteArray field = QByteArray::fromRawData(pending_.constData() + offset, fieldBytes + static_cast<qsizetype>(length));
        QDataStream stream(field);
        QString path;
        stream >> path;
        // A path ends at a NUL byte when opened: "a\0b" would open "a".
        if (path.contains(QChar(u'\0'))) {
            return false;
        }
        documents_.push_back(LocalFilePath::fromText(path));
        offset += fieldBytes + static_cast<qsizetype>(length);
    }
    consumed_ += static_cast<std::size_t>(offset);
    pending_.remove(0, offset);
    return true;
}

} // namespace velmora::app

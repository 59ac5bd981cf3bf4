#pragma once

// The bytes a launch hands over, written as any version writes them, for the
// message reader's and the instance socket's tests.

#include <QByteArray>
#include <QDataStream>
#include <QIODevice>
#include <QStringList>

namespace velmora::app::handovertest {

// A QStringList through QDataStream.
inline QByteArray written(const QStringList& paths)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << paths;
    return bytes;
}

inline QByteArray bigEndian(quint32 value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << value;
    return bytes;
}

} // namespace velmora::app::handovertest

#include "platform/fileprovider/host/FailedThumbnails.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QSaveFile>
#include <QStandardPaths>

namespace nuvaro::platform::fp::host {

namespace {

// The factory GNOME's file managers use names its failure folder so.
constexpr const char* kFactoryFolder = "fail/gnome-thumbnail-factory";

} // namespace

FailedThumbnails::FailedThumbnails(QString cacheFolder) : m_folder(std::move(cacheFolder)) {}

QString FailedThumbnails::defaultCacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/thumbnails");
}

QByteArray FailedThumbnails::uriOf(const QString& path)
{
    // As g_filename_to_uri: the bytes of the path, with everything but the
    // unreserved characters and the path's sub-delimiters percent-encoded.
    static const QByteArray kept = QByteArrayLiteral("!$&'()*+,;=:@/-._~");
    QByteArray uri = QByteArrayLiteral("file://");
    for (const char c : QFile::encodeName(path)) {
        const uchar u = uchar(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || kept.contains(c))
            uri += c;
        else
            uri += '%' + QByteArray::number(u, 16).toUpper().rightJustified(2, '0');
    }
    return uri;
}

QString FailedThumbnails::recordPath(const QString& path) const
{
    const QByteArray hash = QCryptographicHash::hash(uriOf(path), QCryptographicHash::Md5).toHex();
    return m_folder + QLatin1Char('/') + QLatin1String(kFactoryFolder) + QLatin1Char('/') + QString::fromLatin1(hash)
        + QStringLiteral(".png");
}

void FailedThumbnails::markDataless(const QString& path, qint64 mtime)
{
    const QString key = QString::number(mtime) + QLatin1Char(' ') + path;
    {
        QMutexLocker lock(&m_lock);
        if (m_written.contains(key))
            return;
    }
    const QString record = recordPath(path);
    const QString folder = m_folder + QLatin1Char('/') + QLatin1String(kFactoryFolder);
    // Private, as freedesktop's thumbnail rules ask of the thumbnail folders.
    if (!QDir().mkpath(folder))
        return;
    QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QImage image(1, 1, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    image.setText(QStringLiteral("Thumb::URI"), QString::fromLatin1(uriOf(path)));
    image.setText(QStringLiteral("Thumb::MTime"), QString::number(mtime));
    QSaveFile file(record);
    if (!file.open(QIODevice::WriteOnly) || !image.save(&file, "PNG") || !file.commit())
        return;
    QFile::setPermissions(record, QFile::ReadOwner | QFile::WriteOwner);
    QMutexLocker lock(&m_lock);
    m_written.insert(key);
}

void FailedThumbnails::forget(const QString& path)
{
    const QString record = recordPath(path);
    {
        QMutexLocker lock(&m_lock);
        const QString suffix = QLatin1Char(' ') + path;
        m_written.removeIf([&](const QString& key) { return key.endsWith(suffix); });
    }
    QFile::remove(record);
}

} // namespace nuvaro::platform::fp::host

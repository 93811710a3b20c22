#include "platform/fileprovider/host/FailedThumbnails.h"

#include "platform/Files.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>

namespace nuvaro::platform::fp::host {

namespace {

// The factory GNOME's file managers use names its failure folder so.
constexpr const char* kFactoryFolder = "fail/gnome-thumbnail-factory";

QString keyOf(const QString& path, qint64 mtime) { return QString::number(mtime) + QLatin1Char(' ') + path; }

} // namespace

FailedThumbnails::FailedThumbnails(QString cacheFolder) : m_folder(std::move(cacheFolder))
{
    m_writer.setMaxThreadCount(1);
}

FailedThumbnails::~FailedThumbnails()
{
    {
        std::unique_lock lock(m_lock);
        m_queue.clear();
    }
    m_writer.waitForDone();
}

QString FailedThumbnails::defaultCacheFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/thumbnails");
}

QByteArray FailedThumbnails::uriOf(const QString& path)
{
    // As g_filename_to_uri: the bytes of the path, with everything but
    // letters, digits and "!$&'()*+,-./:=@_~" percent-encoded (";" too,
    // though URIs allow it in a path).
    static const QByteArray kept = QByteArrayLiteral("!$&'()*+,=:@/-._~");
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
    std::unique_lock lock(m_lock);
    if (m_written.contains(keyOf(path, mtime)))
        return;
    m_queue.push_back({path, mtime});
    if (m_writing)
        return;
    m_writing = true;
    m_writer.start([this] { writeQueued(); });
}

void FailedThumbnails::writeQueued()
{
    // One record per hold of the lock: markDataless() waits for one write
    // at most.
    for (;;) {
        std::unique_lock lock(m_lock);
        if (m_queue.empty()) {
            m_writing = false;
            m_idle.notify_all();
            return;
        }
        const Record record = std::move(m_queue.front());
        m_queue.pop_front();
        // Under the lock: forget() never runs between the check and the
        // write, so a record it removed never comes back.
        write(record);
    }
}

void FailedThumbnails::write(const Record& record)
{
    const QString key = keyOf(record.path, record.mtime);
    if (m_written.contains(key))
        return;
    const QString file = recordPath(record.path);
    const QString uri = QString::fromLatin1(uriOf(record.path));
    const QString mtime = QString::number(record.mtime);
    // Read whole (1x1): QImageReader splits text keys at ":".
    const QImage existing(file, "PNG");
    if (!existing.isNull() && existing.text(QStringLiteral("Thumb::URI")) == uri
        && existing.text(QStringLiteral("Thumb::MTime")) == mtime) {
        m_written.insert(key);
        return;
    }
    // Private, as freedesktop's thumbnail rules ask of the thumbnail folders.
    const QString folder = m_folder + QLatin1Char('/') + QLatin1String(kFactoryFolder);
    if (!QDir().mkpath(folder))
        return;
    QFile::setPermissions(m_folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QImage image(1, 1, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    image.setText(QStringLiteral("Thumb::URI"), uri);
    image.setText(QStringLiteral("Thumb::MTime"), mtime);
    QByteArray png;
    QBuffer buffer(&png);
    if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
        return;
    if (Files::writeAtomically(file, png, 0600, nullptr, false))
        m_written.insert(key);
}

void FailedThumbnails::forget(const QString& path)
{
    std::unique_lock lock(m_lock);
    std::erase_if(m_queue, [&](const Record& record) { return record.path == path; });
    const QString suffix = QLatin1Char(' ') + path;
    m_written.removeIf([&](const QString& key) { return key.endsWith(suffix); });
    QFile::remove(recordPath(path));
}

void FailedThumbnails::waitForWrites()
{
    std::unique_lock lock(m_lock);
    m_idle.wait(lock, [this] { return !m_writing; });
}

} // namespace nuvaro::platform::fp::host

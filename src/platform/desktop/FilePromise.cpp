#include "platform/desktop/FilePromise.h"

#include "platform/Files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QUrl>
#include <QUuid>

namespace nuvaro::platform {
namespace {

const QString kUriList = QStringLiteral("text/uri-list");

void removeStagingAtQuit()
{
    static bool registered = false;
    if (registered || !QCoreApplication::instance())
        return;
    registered = true;
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] {
        const QString root = FilePromise::stagingRoot();
        if (!root.isEmpty())
            QDir(root).removeRecursively();
    });
}

} // namespace

FilePromise::FilePromise(QString fileName, Writer writer) : m_fileName(std::move(fileName)), m_writer(std::move(writer))
{
    removeStagingAtQuit();
}

FilePromise::~FilePromise() = default;

QString FilePromise::stagingRoot()
{
    const std::optional<QString> temp = Files::privateTempDir();
    return temp ? QDir(*temp).filePath(QStringLiteral("drag-promises")) : QString();
}

QStringList FilePromise::formats() const { return {kUriList}; }

bool FilePromise::hasFormat(const QString& mimeType) const { return mimeType == kUriList; }

QVariant FilePromise::retrieveData(const QString& mimeType, QMetaType type) const
{
    Q_UNUSED(type);
    if (mimeType != kUriList)
        return {};
    const QString path = deliver();
    if (path.isEmpty())
        return {};
    // A list of URLs: QMimeData writes it as the CRLF lines of a URI list.
    return QVariant(QList<QVariant>{QUrl::fromLocalFile(path)});
}

QString FilePromise::deliver() const
{
    if (!m_deliveredPath.isEmpty())
        return m_deliveredPath;
    // The path is built from the name here, so a name that is not one
    // component ("../x", "a/b") would write outside the staging folder.
    if (m_running || m_failed || !m_writer || !Files::isSafeComponent(m_fileName))
        return {};
    const QString root = stagingRoot();
    if (root.isEmpty() || !Files::ensurePrivateDir(root)) {
        m_failed = true;
        return {};
    }
    const QString folder = QDir(root).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString path = QDir(folder).filePath(m_fileName);
    QFile claim(path);
    if (!Files::ensurePrivateDir(folder) || !claim.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        m_failed = true;
        QDir().rmdir(folder);
        return {};
    }
    claim.close();
    m_running = true;
    const bool complete = m_writer(path);
    m_running = false;
    if (!complete) {
        m_failed = true;
        Files::removeIfPresent(path);
        QDir().rmdir(folder);
        return {};
    }
    m_deliveredPath = path;
    return m_deliveredPath;
}

} // namespace nuvaro::platform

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

struct FilePromise::State {
    QString fileName;
    Writer writer;
    QString deliveredPath;
    bool running = false;
    bool failed = false;
    // The promise was destroyed: a writer still running delivers nothing.
    bool abandoned = false;
};

FilePromise::FilePromise(QString fileName, Writer writer) : m_state(std::make_shared<State>())
{
    m_state->fileName = std::move(fileName);
    m_state->writer = std::move(writer);
    removeStagingAtQuit();
}

FilePromise::~FilePromise() { m_state->abandoned = true; }

const QString& FilePromise::fileName() const { return m_state->fileName; }

QString FilePromise::deliveredPath() const { return m_state->deliveredPath; }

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
    const QString path = deliver(m_state);
    // Nothing of this object is touched from here on: it may have gone while
    // the writer ran.
    if (path.isEmpty())
        return {};
    // A list of URLs: QMimeData writes it as the CRLF lines of a URI list.
    return QVariant(QList<QVariant>{QUrl::fromLocalFile(path)});
}

QString FilePromise::deliver(std::shared_ptr<State> state)
{
    if (!state->deliveredPath.isEmpty())
        return state->deliveredPath;
    // The path is built from the name here, so a name that is not one
    // component ("../x", "a/b") would write outside the staging folder.
    if (state->running || state->failed || state->abandoned || !state->writer
        || !Files::isSafeComponent(state->fileName))
        return {};
    const QString root = stagingRoot();
    if (root.isEmpty() || !Files::ensurePrivateDir(root)) {
        state->failed = true;
        return {};
    }
    const QString folder = QDir(root).filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QString path = QDir(folder).filePath(state->fileName);
    QFile claim(path);
    if (!Files::ensurePrivateDir(folder) || !claim.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        state->failed = true;
        QDir().rmdir(folder);
        return {};
    }
    claim.close();
    state->running = true;
    // A copy: the writer may outlive the promise, never itself.
    const Writer writer = state->writer;
    const bool complete = writer(path) && !state->abandoned;
    state->running = false;
    if (!complete) {
        state->failed = true;
        Files::removeIfPresent(path);
        QDir().rmdir(folder);
        return {};
    }
    state->deliveredPath = path;
    return path;
}

} // namespace nuvaro::platform

/*
 * Ties a screenshot file to a private copy of it in a shared session object, and lets other code
 * find that object by path. capture() and reopen() both start in makeWithOriginal(), then set the
 * file path and register; capture() also picks a destination, writes the index entry and sends the
 * notice. The registry holds weak pointers, so dropping the last owner runs the destructor, which
 * clears the private folder and the stale entry. cleanup() may remove that folder earlier;
 * ensureOriginal() must then run before the original is read again.
 */
#include "screenshots/ScreenshotSession.h"

#include "platform/AppLog.h"
#include "platform/Files.h"
#include "platform/desktop/Clipboard.h"
#include "platform/desktop/ScreenshotFolder.h"
#include "screenshots/ScreenshotLibrary.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QStandardPaths>
#include <QUuid>

#include <cerrno>

namespace nuvaro::screenshots {

using platform::Files;

namespace {

// Main thread only, like every session member.
QHash<QString, std::weak_ptr<ScreenshotSession>>& registry()
{
    static QHash<QString, std::weak_ptr<ScreenshotSession>> sessions;
    return sessions;
}

// Where a capture goes when the screenshot folder refuses it: a folder of
// ours that outlives the session (its private folder does not).
QString keptCapturesFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)
        + QStringLiteral("/nuvaro-desktop/Screenshots");
}

// Copies `source` into `folder` under the first free form of `name`. Another
// writer may take that name between the check and the copy: the copy never
// replaces a file and then tries the next free name.
std::optional<QString> copyUnderFreeName(const QString& source, const QString& folder, const QString& name,
                                         QString* error)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString target = ScreenshotSession::uniquePath(folder, name);
        if (Files::copyNoReplace(source, target, error))
            return target;
        // Only a name taken in the meantime is worth another round. The test reads errno as the
        // copy left it, so no other call may come between the two.
        if (errno != EEXIST)
            return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

// `error` must point to a string: it is written without a null check.
std::shared_ptr<ScreenshotSession> ScreenshotSession::makeWithOriginal(const QString& source, QString* error)
{
    const auto privateDir = Files::privateTempDir();
    if (!privateDir) {
        *error = QStringLiteral("there is no private temporary folder");
        return nullptr;
    }
    // The constructor is private, so std::make_shared can't be used here.
    std::shared_ptr<ScreenshotSession> session(new ScreenshotSession);
    session->m_tempDir = *privateDir + QStringLiteral("/nuvaro_shot_")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    session->m_original = session->m_tempDir + QStringLiteral("/original.png");
    // m_file is still empty at this point, so a failed session's destructor removes the folder and
    // leaves the registry alone.
    if (!Files::ensurePrivateDir(session->m_tempDir, 0700, error)
        || !Files::copyNoReplace(source, session->m_original, error)) {
        // The session's destructor removes the folder.
        return nullptr;
    }
    return session;
}

std::shared_ptr<ScreenshotSession> ScreenshotSession::capture(const QString& capturePath, const QString& name,
                                                              double pixelsPerPoint)
{
    QString error;
    if (!Files::isSafeComponent(name)) {
        appLog(QStringLiteral("screenshot: could not keep the original: the name is not one file name"));
        return nullptr;
    }
    auto session = makeWithOriginal(capturePath, &error);
    if (!session) {
        appLog(QStringLiteral("screenshot: could not keep the original: ") + error);
        return nullptr;
    }
    session->m_name = name;
    session->m_pixelsPerPoint = pixelsPerPoint;

    const QString folder = screenshotsFolder();
    if (auto saved = copyUnderFreeName(capturePath, folder, name, &error)) {
        session->m_file = *saved;
    } else {
        appLog(QStringLiteral("screenshot: could not save to ") + folder + QStringLiteral(": ") + error);
        // The private folder goes with cleanup(), which would take the only
        // local copy and its edits: keep it in a folder of ours instead.
        const QString kept = keptCapturesFolder();
        std::optional<QString> keptPath;
        if (Files::ensurePrivateDir(kept, 0700, &error))
            keptPath = copyUnderFreeName(capturePath, kept, name, &error);
        if (!keptPath) {
            appLog(QStringLiteral("screenshot: could not save to ") + kept + QStringLiteral(": ") + error);
            return nullptr;
        }
        session->m_file = *keptPath;
    }
    // The order matters: registerLive() keys on m_file, which must be final by now, and the index
    // entry is written before the notice so that listeners already find it.
    session->m_isCapture = true;
    session->registerLive();
    ScreenshotLibrary::shared().remember(*session);
    Q_EMIT ScreenshotNotices::instance().didCapture(session);
    return session;
}

std::shared_ptr<ScreenshotSession> ScreenshotSession::reopen(const QString& path, double pixelsPerPoint)
{
    QString error;
    auto session = makeWithOriginal(path, &error);
    if (!session) {
        appLog(QStringLiteral("screenshot: could not open ") + QFileInfo(path).fileName() + QStringLiteral(": ")
               + error);
        return nullptr;
    }
    session->m_name = QFileInfo(path).fileName();
    session->m_file = path;
    session->m_pixelsPerPoint = pixelsPerPoint;
    session->registerLive();
    return session;
}

ScreenshotSession::~ScreenshotSession()
{
    cleanup();
    if (m_file.isEmpty())
        return;
    // A later session of the same file may have taken the entry over.
    auto& sessions = registry();
    const auto it = sessions.find(standardizedPath(m_file));
    // This session's own weak pointer has expired by the time its destructor runs, while an entry
    // taken over by a living session has not and stays.
    if (it != sessions.end() && it->expired())
        sessions.erase(it);
}

void ScreenshotSession::registerLive()
{
    // A later session of the same path replaces the earlier entry.
    registry().insert(standardizedPath(m_file), weak_from_this());
}

void ScreenshotSession::setFileId(std::optional<QString> fileId)
{
    m_fileId = std::move(fileId);
    ScreenshotLibrary::shared().remember(*this);
}

void ScreenshotSession::setLink(std::optional<QUrl> link)
{
    m_link = std::move(link);
    ScreenshotLibrary::shared().remember(*this);
}

void ScreenshotSession::endOpen()
{
    // The count stops at zero: a surplus call would otherwise make it negative, and isIdle(),
    // which tests for exactly 0, would stay false.
    if (m_pendingOpens > 0)
        --m_pendingOpens;
}

bool ScreenshotSession::isIdle() const
{
    return m_editor.isNull() && m_pendingOpens == 0 && !syncing && !thumbnailShown;
}

void ScreenshotSession::cleanup()
{
    // An empty path means the current directory to QDir, so without this test a session that never
    // got a folder would delete the working directory. m_tempDir keeps its value, which lets
    // ensureOriginal() rebuild the same folder.
    if (!m_tempDir.isEmpty())
        QDir(m_tempDir).removeRecursively();
}

bool ScreenshotSession::ensureOriginal()
{
    if (QFileInfo::exists(m_original))
        return true;
    QString error;
    if (!Files::ensurePrivateDir(m_tempDir, 0700, &error) || !Files::copyNoReplace(m_file, m_original, &error)) {
        appLog(QStringLiteral("screenshot: could not reopen ") + QFileInfo(m_file).fileName() + QStringLiteral(": ")
               + error);
        return false;
    }
    // Tells holders of an earlier decode that the picture may differ: the new original comes from
    // m_file, which can already contain saved mark-up.
    ++m_originalGeneration;
    return true;
}

void ScreenshotSession::edited()
{
    // Raised before the callback, so onEdited sees the new number: with both versions at 3, it
    // finds editVersion 4 against syncedVersion 3.
    ++m_editVersion;
    if (onEdited)
        onEdited();
}

void ScreenshotSession::setStatus(const QString& text)
{
    m_status = text;
    if (m_editor)
        m_editor->setStatus(text);
}

QString ScreenshotSession::screenshotsFolder()
{
    return platform::screenshotFolder();
}

QString ScreenshotSession::uniquePath(const QString& folder, const QString& name)
{
    const QString directory = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    // The extension is what follows the last dot; a leading dot starts a
    // hidden name, not an extension.
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // "a.b.png" splits into "a.b" and ".png"; ".png" has its dot at 0 and stays whole, giving
    // ".png (2)" when taken.
    const QString base = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    QString candidate = directory + name;
    // exists() follows links and is false for a dangling one, so isSymLink() is needed to count
    // that name as taken. With "shot.png" and "shot (2).png" present, the result is "shot
    // (3).png".
    for (qint64 n = 2; QFileInfo(candidate).exists() || QFileInfo(candidate).isSymLink(); ++n)
        candidate = directory + base + QStringLiteral(" (%1)").arg(n) + extension;
    return candidate;
}

std::shared_ptr<ScreenshotSession> ScreenshotSession::live(const QString& path)
{
    // An unknown path yields an empty weak pointer, whose lock() is null just like that of an
    // ended session.
    return registry().value(standardizedPath(path)).lock();
}

QStringList ScreenshotSession::liveFiles()
{
    QStringList files;
    for (const auto& weak : std::as_const(registry())) {
        if (const auto session = weak.lock())
            files.append(session->file());
    }
    return files;
}

void ScreenshotSession::copyToClipboard(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray bytes = file.readAll();
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    // The buffer carries no file name, so the format comes from the content: a JPEG named ".png"
    // is still converted below. Real PNG bytes go to the clipboard unchanged, but only after a
    // full decode has shown that they are readable.
    const QByteArray format = reader.format();
    const QImage picture = reader.read();
    if (picture.isNull())
        return;
    QByteArray png = bytes;
    if (format != "png") {
        png.clear();
        QBuffer out(&png);
        out.open(QIODevice::WriteOnly);
        if (!picture.save(&out, "PNG"))
            return;
    }
    platform::putFileOnClipboard(standardizedPath(path), png);
}

QString ScreenshotSession::standardizedPath(const QString& path)
{
    if (path.isEmpty())
        return {};
    // "/a/./b/../c.png" becomes "/a/c.png". A relative path depends on the working directory at
    // the time of the call; an empty one is returned early because it would otherwise turn into
    // that directory.
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

ScreenshotNotices& ScreenshotNotices::instance()
{
    static ScreenshotNotices notices;
    return notices;
}

} // namespace nuvaro::screenshots

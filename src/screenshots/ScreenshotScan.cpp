// Listing the screenshots of a folder for the film strip.
#include "capture/client/CaptureKind.h"
#include "platform/FileTimes.h"
#include "screenshots/ScreenshotLibrary.h"
#include "screenshots/ScreenshotSession.h"

#include <QCollator>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSet>

#include <algorithm>

namespace nuvaro::screenshots {
namespace {

using capture::CaptureKind;
using capture::CaptureKinds::ext;
using capture::CaptureKinds::prefix;

// The platform's "distant past": a date before anything a file can carry.
QDateTime distantPast()
{
    return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC);
}

bool isScreenshotName(const QString& fileName)
{
    const QString lower = fileName.toLower();
    return QFileInfo(fileName).suffix().toLower() == ext(CaptureKind::Screenshot)
        && lower.startsWith(prefix(CaptureKind::Screenshot).toLower());
}

} // namespace

QList<ScreenshotLibrary::Shot> ScreenshotLibrary::scan(const QString& folder, const QStringList& extra)
{
    QStringList candidates;
    // Hidden files are left out by the filter (no QDir::Hidden); folders
    // named like screenshots are dropped below as not regular.
    const QDir dir(folder);
    const QStringList names = folder.isEmpty()
        ? QStringList()
        : dir.entryList(QDir::Files | QDir::Dirs | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString& name : names) {
        if (isScreenshotName(name))
            candidates.append(dir.filePath(name));
    }
    candidates.append(extra);

    QList<Shot> shots;
    QSet<QString> seen;
    for (const QString& candidate : std::as_const(candidates)) {
        const QString path = ScreenshotSession::standardizedPath(candidate);
        if (path.isEmpty() || seen.contains(path))
            continue;
        seen.insert(path);
        const auto times = platform::readFileTimes(path);
        if (!times || !times->regular)
            continue;
        Shot shot;
        shot.path = path;
        shot.modified = times->modified.isValid() ? times->modified : distantPast();
        shot.created = times->created.isValid() ? times->created : shot.modified;
        shots.append(shot);
    }

    // One collator per scan: a collator is not safe to share between threads.
    // Qt's collator for the C locale compares code points and ignores the
    // numeric mode: a session without a language still orders as English.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    QCollator finderOrder(locale);
    finderOrder.setNumericMode(true);
    finderOrder.setCaseSensitivity(Qt::CaseInsensitive);
    std::stable_sort(shots.begin(), shots.end(), [&](const Shot& a, const Shot& b) {
        if (a.created != b.created)
            return a.created > b.created;
        return finderOrder.compare(QFileInfo(a.path).fileName(), QFileInfo(b.path).fileName()) > 0;
    });
    return shots;
}

} // namespace nuvaro::screenshots

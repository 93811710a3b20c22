/*
 * Writes, reads and removes one autostart entry, with the file itself as the only record of the
 * setting. registerItem builds the text with entryText before it touches the disk, and
 * unregisterItem removes the file. isEnabled parses the file again on each call and compares its
 * program with executable_, so a change made by another program shows at the next call.
 */
#include "platform/desktop/LoginItem.h"

#include "platform/AppIdentity.h"
#include "platform/Files.h"
#include "platform/desktop/DesktopEntry.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace nuvaro::platform {
namespace {

bool sameFile(const QString& a, const QString& b)
{
    // Equal strings match even when neither file exists.
    if (a == b)
        return true;
    const QString ca = QFileInfo(a).canonicalFilePath();
    // canonicalFilePath() is empty for a missing file, so without the empty check two missing
    // files would count as the same. Symbolic links are resolved: a link and its target match.
    return !ca.isEmpty() && ca == QFileInfo(b).canonicalFilePath();
}

} // namespace

LoginItem::LoginItem(QString applicationId, QString executablePath)
    : id_(applicationId.isEmpty() ? AppIdentity::bundleIdentifier() : std::move(applicationId))
    , executable_(executablePath.isEmpty() ? QCoreApplication::applicationFilePath() : std::move(executablePath))
{
}

QString LoginItem::entryPath() const
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/")
        + id_ + QStringLiteral(".desktop");
}

bool LoginItem::isEnabled() const
{
    QFile file(entryPath());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QHash<QString, QString> keys = desktopEntryKeys(file.read(64 * 1024));
    // A missing key gives an empty string, which matches neither word, so an entry without these
    // two keys counts as switched on.
    if (keys.value(QStringLiteral("Hidden")).compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
        return false;
    if (keys.value(QStringLiteral("X-GNOME-Autostart-enabled")).compare(QLatin1String("false"), Qt::CaseInsensitive)
        == 0)
        return false;
    const QString program = execProgram(keys.value(QStringLiteral("Exec")));
    return !program.isEmpty() && sameFile(program, executable_);
}

bool LoginItem::registerItem(QString* error) const
{
    const QByteArray text = entryText(executable_, error);
    if (text.isEmpty())
        return false;
    const QString folder = QFileInfo(entryPath()).absolutePath();
    if (!QDir().mkpath(folder) || !QFileInfo(folder).isDir()) {
        if (error)
            *error = QStringLiteral("the autostart folder cannot be created");
        return false;
    }
    return Files::writeAtomically(entryPath(), text, 0644, error);
}

bool LoginItem::unregisterItem(QString* error) const { return Files::removeIfPresent(entryPath(), error); }

QByteArray LoginItem::entryText(const QString& executablePath, QString* error)
{
    // Exec's quoting rules: inside double quotes, " ` $ and \ take a
    // backslash; % is doubled; then the whole value is a string value, whose
    // own escape doubles every backslash again. Control characters have no
    // safe spelling there (a newline would start a key of its own).
    QString quoted;
    for (const QChar c : executablePath) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            if (error)
                *error = QStringLiteral("the executable path holds a control character");
            return {};
        }
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            quoted += QLatin1Char('%');
        quoted += c;
    }
    // Has to follow the loop, so that it also doubles the backslashes added there: /opt/a$b is
    // /opt/a\$b by now and becomes /opt/a\\$b, and one backslash in the path ends as four.
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    // An empty path goes through the loop without an error and is caught here.
    if (executablePath.isEmpty() || !QDir::isAbsolutePath(executablePath)) {
        if (error)
            *error = QStringLiteral("the executable path is not absolute");
        return {};
    }
    QByteArray text;
    text += "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=Nuvaro Desktop\n";
    text += "Exec=\"" + quoted.toUtf8() + "\"\n";
    text += "Terminal=false\n";
    text += "NoDisplay=true\n";
    text += "X-GNOME-Autostart-enabled=true\n";
    return text;
}

QString LoginItem::execProgram(const QString& execValue) { return desktopEntryExecProgram(execValue); }

} // namespace nuvaro::platform

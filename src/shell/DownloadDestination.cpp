/*
 * Turns a name suggested by a page into an empty file created under a cleaned name. reserve()
 * cleans the name once through fileName(), then asks candidate() for numbered variants until one
 * can be created. fileName() itself ends in candidate(name, 0), so fitted() applies the length
 * limit to plain and numbered names alike.
 */
#include "shell/DownloadDestination.h"

#include "platform/Files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>

namespace nuvaro::shell {
namespace {

// The extension: what follows the last dot, with the dot, unless the dot
// starts the name (".profile" has none) or ends it. One too long to be an
// extension (it would leave no room for the name) counts as none.
qsizetype extensionStart(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0 || dot == name.size() - 1)
        return -1;
    // Measured with the dot: 127 bytes still count as an extension, 128 do not.
    if (QStringView(name).mid(dot).toUtf8().size() > DownloadDestination::kMaxNameBytes / 2)
        return -1;
    return dot;
}

// `base` + `tail`, the base cut at a character boundary so that the whole
// fits in kMaxNameBytes of UTF-8.
QString fitted(QString base, const QString& tail)
{
    // The tail is never cut, so number and extension survive: " (1).pdf" takes 8 bytes and leaves
    // the base 247.
    const qsizetype room = DownloadDestination::kMaxNameBytes - tail.toUtf8().size();
    // No character takes less than one byte.
    if (base.size() > room)
        base.truncate(room);
    while (!base.isEmpty() && base.toUtf8().size() > room) {
        // Dropping half of a surrogate pair would leave a broken character, so both units go
        // together.
        const bool pair = base.size() >= 2 && base.back().isLowSurrogate() && base.at(base.size() - 2).isHighSurrogate();
        base.chop(pair ? 2 : 1);
    }
    return base + tail;
}

} // namespace

QString DownloadDestination::fileName(const QString& suggested)
{
    const QString last = suggested.section(QRegularExpression(QStringLiteral("[/\\\\]")), -1);
    QString name;
    name.reserve(last.size());
    // Walks whole code points, so a character stored as a surrogate pair is judged by its own
    // category.
    for (const char32_t c : last.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format
            || category == QChar::Other_Surrogate || category == QChar::Other_NotAssigned)
            continue;
        name += QString::fromUcs4(&c, 1);
    }
    // Has to follow the filter, since removing an invisible character between two dots brings them
    // together.
    static const QRegularExpression dots(QStringLiteral("\\.{2,}"));
    name.replace(dots, QStringLiteral("."));
    qsizetype start = 0;
    // One loop takes both kinds because they may alternate, as in ". .bashrc".
    while (start < name.size() && (name.at(start) == QLatin1Char('.') || name.at(start).isSpace()))
        ++start;
    name = name.mid(start).trimmed();
    if (name.isEmpty())
        return QStringLiteral("download");
    // Done before shortening so that the suffix counts towards the limit: "setup.exe" becomes
    // "setup.exe.download", and a cut then takes from the base and leaves the suffix.
    if (isExecutableType(name))
        name += QLatin1String(kInertSuffix);
    return candidate(name, 0);
}

bool DownloadDestination::isExecutableType(const QString& name)
{
    static const QSet<QString> types{
        QStringLiteral("desktop"),  QStringLiteral("sh"),       QStringLiteral("bash"),     QStringLiteral("zsh"),
        QStringLiteral("csh"),      QStringLiteral("ksh"),      QStringLiteral("fish"),     QStringLiteral("command"),
        QStringLiteral("py"),       QStringLiteral("pyw"),      QStringLiteral("pl"),       QStringLiteral("rb"),
        QStringLiteral("php"),      QStringLiteral("lua"),      QStringLiteral("tcl"),      QStringLiteral("appimage"),
        QStringLiteral("run"),      QStringLiteral("bin"),      QStringLiteral("elf"),      QStringLiteral("out"),
        QStringLiteral("x86_64"),   QStringLiteral("so"),       QStringLiteral("jar"),      QStringLiteral("exe"),
        QStringLiteral("com"),      QStringLiteral("bat"),      QStringLiteral("cmd"),      QStringLiteral("msi"),
        QStringLiteral("scr"),      QStringLiteral("ps1"),      QStringLiteral("vbs"),      QStringLiteral("deb"),
        QStringLiteral("rpm"),      QStringLiteral("snap"),     QStringLiteral("flatpak"),  QStringLiteral("flatpakref"),
        QStringLiteral("flatpakrepo"), QStringLiteral("service"), QStringLiteral("kdesktop"),
    };
    // Unlike extensionStart(), this accepts a leading dot, so ".sh" matches, as does "a.SH".
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 0 && types.contains(name.mid(dot + 1).trimmed().toLower());
}

QString DownloadDestination::candidate(const QString& name, int n)
{
    // Only the last dot splits the name: "archive.tar.gz" with n = 2 gives "archive.tar (2).gz".
    const qsizetype dot = extensionStart(name);
    const QString number = n > 0 ? QStringLiteral(" (%1)").arg(n) : QString();
    if (dot < 0)
        return fitted(name, number);
    return fitted(name.left(dot), number + name.mid(dot));
}

std::optional<QString> DownloadDestination::folder()
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // mkpath() also succeeds when the folder is already there, so the fallback is for one that
    // can't be created or written.
    if (!downloads.isEmpty() && QDir().mkpath(downloads) && QFileInfo(downloads).isWritable())
        return downloads;
    return platform::Files::privateTempDir();
}

std::optional<QString> DownloadDestination::reserve(const QString& folder, const QString& suggested)
{
    const QString name = fileName(suggested);
    const QDir dir(folder);
    for (int n = 0; n < 10000; ++n) {
        const QString path = dir.filePath(candidate(name, n));
        QFile file(path);
        // NewOnly makes the existence check and the creation one step. The empty file stays when
        // `file` closes and holds the name.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return path;
        const QFileInfo existing(path);
        // exists() follows links and is false for a dangling one, which still occupies the name;
        // isSymLink() makes it count as a collision, so the next number is tried.
        if (!existing.exists() && !existing.isSymLink())
            return std::nullopt; // not a collision: the folder refuses files
    }
    return std::nullopt;
}

} // namespace nuvaro::shell

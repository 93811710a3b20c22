#include "platform/desktop/DesktopEntry.h"

namespace nuvaro::platform {
namespace {

// Undoes the escapes of a desktop entry's string value (\s \n \t \r \\).
QString unescapeValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\') || i + 1 == value.size()) {
            out.append(c);
            continue;
        }
        const QChar next = value.at(++i);
        switch (next.unicode()) {
        case 's': out.append(QLatin1Char(' ')); break;
        case 'n': out.append(QLatin1Char('\n')); break;
        case 't': out.append(QLatin1Char('\t')); break;
        case 'r': out.append(QLatin1Char('\r')); break;
        default: out.append(next); break;
        }
    }
    return out;
}

} // namespace

QHash<QString, QString> desktopEntryKeys(const QByteArray& text)
{
    QHash<QString, QString> keys;
    bool inEntry = false;
    for (const QByteArray& rawLine : text.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            inEntry = line == QLatin1String("[Desktop Entry]");
            continue;
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inEntry || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        if (!keys.contains(key)) // the first occurrence counts
            keys.insert(key, line.mid(equals + 1).trimmed());
    }
    return keys;
}

QString desktopEntryExecProgram(const QString& execValue)
{
    const QString value = unescapeValue(execValue);
    QString program;
    if (value.startsWith(QLatin1Char('"'))) {
        qsizetype i = 1;
        for (; i < value.size(); ++i) {
            const QChar c = value.at(i);
            if (c == QLatin1Char('"'))
                break;
            if (c == QLatin1Char('\\') && i + 1 < value.size())
                program += value.at(++i);
            else
                program += c;
        }
        if (i >= value.size())
            return {}; // no closing quote
    } else {
        program = value.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    }
    program.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return program;
}

} // namespace nuvaro::platform

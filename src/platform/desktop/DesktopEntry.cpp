/*
 * Reads and writes desktop entry text, above all the Exec value with its two layers of encoding.
 * Writing quotes the arguments first and applies the string escapes second; reading undoes them in
 * the opposite order. desktopEntryKeys returns values still escaped, as the two Exec readers
 * expect them. In the other direction, desktopEntryText writes values as given, so they must
 * already have passed through desktopEntryString or desktopEntryExec.
 */
#include "platform/desktop/DesktopEntry.h"

#include <optional>

namespace nuvaro::platform {
namespace {

// Undoes the escapes of a desktop entry's string value (\s \n \t \r \\).
QString unescapeValue(const QString& value)
{
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        // A backslash at the very end has nothing to escape and is kept.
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

// Collects the keys of the [Desktop Entry] group. Another group header switches collecting off, so
// an action's Name or Exec does not mix with the main ones.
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
        // The first '=' divides the line: "Name=A=B" gives the key Name with the value "A=B". A
        // line without '=' or with an empty key is skipped.
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inEntry || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        if (!keys.contains(key)) // the first occurrence counts
            keys.insert(key, line.mid(equals + 1).trimmed());
    }
    return keys;
}

// Gives the first word of the command with its quoting undone: "/opt/My App/run" in double quotes
// followed by %u gives /opt/My App/run.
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
        // Skipping empty sections lets leading spaces pass without giving an empty program.
        program = value.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty);
    }
    // A literal percent sign is written doubled in Exec, as quoted does.
    program.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return program;
}

// Produces a value that fits on one line. A leading space is written as \s because readers trim
// the text after '='; later spaces stay as they are.
QString desktopEntryString(const QString& value)
{
    QString out;
    out.reserve(value.size() + 8);
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\t'))
            out += QLatin1String("\\t");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else if (c == QLatin1Char(' ') && i == 0)
            out += QLatin1String("\\s");
        else
            out += c;
    }
    return out;
}

namespace {

// Inside double quotes, the quoting rules reserve these four.
bool isQuoteReserved(QChar c)
{
    return c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\');
}

// Outside quotes an argument may hold none of these.
bool isReserved(QChar c)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}

// Quotes even when not needed, so spaces and empty arguments survive. The text a$b 5% becomes
// "a\$b 5%%", quotes included.
QString quoted(const QString& argument)
{
    QString out = QStringLiteral("\"");
    for (const QChar c : argument) {
        if (isQuoteReserved(c))
            out += QLatin1Char('\\');
        if (c == QLatin1Char('%'))
            out += QLatin1Char('%');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

// Undoes the string escapes; none when an escape is unknown or unfinished.
std::optional<QString> unescapeString(const QString& value)
{
    QString out;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value.at(i);
        if (c != QLatin1Char('\\')) {
            out += c;
            continue;
        }
        if (++i == value.size())
            return std::nullopt;
        switch (value.at(i).unicode()) {
        case '\\': out += QLatin1Char('\\'); break;
        case 'n': out += QLatin1Char('\n'); break;
        case 't': out += QLatin1Char('\t'); break;
        case 'r': out += QLatin1Char('\r'); break;
        case 's': out += QLatin1Char(' '); break;
        // Others pass through for the quoting rules to read.
        default: out += QLatin1Char('\\'); out += value.at(i); break;
        }
    }
    return out;
}

} // namespace

// The field codes are joined unquoted, since quoted would double their percent sign and turn %u
// into literal text. The final pass doubles the backslashes from quoting: the argument a$b is
// stored as "a\\$b".
QString desktopEntryExec(const QString& program, const QStringList& arguments, const QStringList& fieldCodes)
{
    QStringList parts{quoted(program)};
    for (const QString& argument : arguments)
        parts << quoted(argument);
    parts << fieldCodes;
    return desktopEntryString(parts.join(QLatin1Char(' ')));
}

// Splits an Exec value into arguments and refuses malformed input as a whole: an empty list stands
// both for an error and for a value without arguments.
QStringList desktopEntryExecArguments(const QString& value)
{
    const auto text = unescapeString(value);
    if (!text)
        return {};
    QStringList arguments;
    QString current;
    bool inArgument = false;
    for (qsizetype i = 0; i < text->size(); ++i) {
        const QChar c = text->at(i);
        if (c == QLatin1Char(' ')) {
            if (inArgument)
                arguments << current;
            current.clear();
            inArgument = false;
        } else if (c == QLatin1Char('"')) {
            // Set at the opening quote, so that "" counts as an empty argument. Quoted and plain
            // text that touch form one argument: a"b c"d gives ab cd.
            inArgument = true;
            for (++i;; ++i) {
                if (i == text->size())
                    return {}; // an open quote
                const QChar q = text->at(i);
                if (q == QLatin1Char('"'))
                    break;
                if (q == QLatin1Char('\\')) {
                    if (++i == text->size() || !isQuoteReserved(text->at(i)))
                        return {};
                    current += text->at(i);
                } else if (isQuoteReserved(q)) {
                    // An unescaped '$' or '`' inside quotes is an error, not literal text.
                    return {};
                } else if (q == QLatin1Char('%')) {
                    // Inside quotes a percent sign has to be doubled, so a field code there makes
                    // the value invalid.
                    if (++i == text->size() || text->at(i) != QLatin1Char('%'))
                        return {};
                    current += q;
                } else {
                    current += q;
                }
            }
        } else if (isReserved(c)) {
            // Spaces and double quotes were handled above; what remains here, such as a tab, ';'
            // or a backslash, may not stand unquoted.
            return {};
        } else if (c == QLatin1Char('%') && i + 1 < text->size() && text->at(i + 1) == QLatin1Char('%')) {
            current += c;
            ++i;
            inArgument = true;
        } else {
            // A single percent sign passes through, so the field code %u comes back as the
            // argument %u.
            current += c;
            inArgument = true;
        }
    }
    if (inArgument)
        arguments << current;
    return arguments;
}

QByteArray desktopEntryText(const QList<std::pair<QString, QString>>& keys)
{
    QByteArray text("[Desktop Entry]\n");
    for (const auto& [key, value] : keys) {
        // A line break would start a new line that reads as another key or group, and '=' in a key
        // would move the split. One such pair rejects the whole text; the empty result is distinct
        // from success, which has at least the header.
        if (key.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\n')) || key.contains(QLatin1Char('\r'))
            || value.contains(QLatin1Char('\r')) || key.contains(QLatin1Char('=')))
            return {};
        text += key.toUtf8() + '=' + value.toUtf8() + '\n';
    }
    return text;
}

} // namespace nuvaro::platform

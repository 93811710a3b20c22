#include "platform/Redaction.h"

#include <QByteArray>
#include <QRegularExpression>

#include <array>
#include <optional>
#include <utility>

namespace nuvaro::platform::Redaction {
namespace {

const QString kRedacted = QStringLiteral("<redacted>");

std::optional<int> hexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return std::nullopt;
}

// The number `text` spells in `base` from `from` for `count` characters
// (count 0: as many digits as follow), with where it ended.
std::optional<std::pair<char32_t, qsizetype>> number(const QString& text, qsizetype from, int base, qsizetype count)
{
    char32_t value = 0;
    qsizetype i = from;
    for (; i < text.size() && (count == 0 || i < from + count); ++i) {
        const auto digit = hexValue(text.at(i));
        if (!digit || *digit >= base)
            break;
        value = value * char32_t(base) + char32_t(*digit);
        if (value > 0x10FFFF)
            return std::nullopt;
    }
    if (i == from || (count != 0 && i != from + count))
        return std::nullopt;
    return std::pair{value, i};
}

void appendCodePoint(QString& out, char32_t value)
{
    // A lone surrogate from "\ud800" stays one here; validUtf16() mends it.
    if (value > 0xFFFF) {
        const char32_t v = value - 0x10000;
        out.append(QChar(char16_t(0xD800 + (v >> 10))));
        out.append(QChar(char16_t(0xDC00 + (v & 0x3FF))));
    } else {
        out.append(QChar(char16_t(value)));
    }
}

// One left-to-right pass over JSON string escapes, percent escapes and HTML
// character references. Whatever is not a complete escape stays as it is.
QString decodeOnce(const QString& text)
{
    static const std::array<std::pair<QLatin1StringView, QChar>, 11> entities{{
        {QLatin1StringView("amp"), u'&'},   {QLatin1StringView("quot"), u'"'},
        {QLatin1StringView("apos"), u'\''}, {QLatin1StringView("lt"), u'<'},
        {QLatin1StringView("gt"), u'>'},    {QLatin1StringView("sol"), u'/'},
        {QLatin1StringView("colon"), u':'}, {QLatin1StringView("equals"), u'='},
        {QLatin1StringView("quest"), u'?'}, {QLatin1StringView("num"), u'#'},
        {QLatin1StringView("percnt"), u'%'},
    }};
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c == u'\\' && i + 1 < text.size()) {
            const QChar e = text.at(i + 1);
            static const QString simple = QStringLiteral("\"\\/bfnrt");
            static const QString meaning = QStringLiteral("\"\\/\b\f\n\r\t");
            if (const qsizetype k = simple.indexOf(e); k >= 0) {
                out.append(meaning.at(k));
                i += 2;
                continue;
            }
            if (e == u'u') {
                if (const auto n = number(text, i + 2, 16, 4)) {
                    appendCodePoint(out, n->first);
                    i = n->second;
                    continue;
                }
            }
        } else if (c == u'%') {
            // A run of percent escapes is UTF-8 bytes.
            QByteArray bytes;
            qsizetype j = i;
            while (j + 2 < text.size() && text.at(j) == u'%') {
                const auto high = hexValue(text.at(j + 1));
                const auto low = hexValue(text.at(j + 2));
                if (!high || !low)
                    break;
                bytes.append(char(*high * 16 + *low));
                j += 3;
            }
            if (!bytes.isEmpty()) {
                out.append(QString::fromUtf8(bytes));
                i = j;
                continue;
            }
        } else if (c == u'&') {
            const qsizetype semicolon = text.indexOf(u';', i + 1);
            if (semicolon > i + 1 && semicolon - i <= 10) {
                const QStringView name = QStringView(text).sliced(i + 1, semicolon - i - 1);
                if (name.startsWith(u'#')) {
                    const bool hex = name.size() > 1 && (name.at(1) == u'x' || name.at(1) == u'X');
                    const qsizetype digits = i + 2 + (hex ? 1 : 0);
                    const auto n = number(text, digits, hex ? 16 : 10, 0);
                    if (n && n->second == semicolon) {
                        appendCodePoint(out, n->first);
                        i = semicolon + 1;
                        continue;
                    }
                } else {
                    bool known = false;
                    for (const auto& [entity, character] : entities) {
                        if (name.compare(entity, Qt::CaseInsensitive) == 0) {
                            out.append(character);
                            known = true;
                            break;
                        }
                    }
                    if (known) {
                        i = semicolon + 1;
                        continue;
                    }
                }
            }
        }
        out.append(c);
        ++i;
    }
    return out;
}

bool isWordBreak(QChar c)
{
    return c.isSpace() || c == u'"' || c == u'<' || c == u'>' || c == u'{' || c == u'}' || c == u'`'
           || c == u'|' || c == u'^';
}

bool isBearerWord(QStringView word)
{
    if (word.endsWith(u':'))
        word.chop(1);
    return word.compare(QLatin1StringView("bearer"), Qt::CaseInsensitive) == 0;
}

// Random text: long runs of base64 or hex, with a digit or both letter cases
// (snake_case codes such as "drive_sync_list_failed" have neither).
bool holdsOpaqueToken(const QString& word)
{
    static const QRegularExpression run(QStringLiteral("[A-Za-z0-9+/_-]{24,}"));
    for (auto it = run.globalMatch(word); it.hasNext();) {
        const QString token = it.next().captured();
        bool digit = false;
        bool lower = false;
        bool upper = false;
        for (const QChar c : token) {
            digit = digit || c.isDigit();
            lower = lower || (c >= u'a' && c <= u'z');
            upper = upper || (c >= u'A' && c <= u'Z');
        }
        if (digit || (lower && upper))
            return true;
    }
    return false;
}

bool isSecretWord(const QString& word)
{
    static const QRegularExpression jwt(QStringLiteral(R"((?<![A-Za-z0-9_-])eyJ[A-Za-z0-9_-]*\.[A-Za-z0-9_-]+\.)"));
    if (word.contains(QLatin1StringView(":/")) || word.contains(QLatin1StringView(":\\"))
        || word.startsWith(QLatin1StringView("//")))
        return true;
    if (word.contains(u'='))
        return true;
    if (word.size() > 1 && word.contains(u'&'))
        return true;
    if (const qsizetype question = word.indexOf(u'?'); question >= 0 && question + 1 < word.size())
        return true;
    return jwt.match(word).hasMatch() || holdsOpaqueToken(word);
}

} // namespace

QString validUtf16(const QString& text)
{
    QString out = text;
    const qsizetype size = out.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = out.at(i);
        if (c.isHighSurrogate() && i + 1 < size && out.at(i + 1).isLowSurrogate()) {
            ++i;
            continue;
        }
        if (c.isSurrogate())
            out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

// Scheme, "//" (or its JSON escape), then the plain part of authority and
// path (group 1 with the scheme); group 2 is the tail, every further
// character a URL may hold (the apostrophe included) up to a space or a
// character no URL has. The scheme is taken from the start of its run of
// scheme characters, which keeps a long run linear; the run may start with
// digits, dots, dashes or pluses ("503https://"), so it only has to hold a
// letter.
static const QRegularExpression& urlPattern()
{
    static const QRegularExpression url(QStringLiteral(
        R"(((?<![a-zA-Z0-9+.-])[0-9+.-]*[a-zA-Z][a-zA-Z0-9+.-]*:(?:\\?/){2}(?:[A-Za-z0-9._~!$'()*+,:@%/-]|\\/)*)([^\s"<>`{|}^]*))"));
    return url;
}

// Whatever follows a "?" to the end of its run of URL characters, where no
// URL pattern took it: the query of a URL cut off from its start by a quote
// or a bearer value ("bearer:x'?sig=…", "Bearer xhttps://h/p;v=1?sig=…"),
// or a bare one. A "?" that ends its run stays ("retry? yes").
static QString withoutStrayQueries(const QString& text)
{
    auto isBreak = [](QChar c) {
        return c.isSpace() || c == u'"' || c == u'<' || c == u'>' || c == u'`' || c == u'{' || c == u'|'
               || c == u'}' || c == u'^';
    };
    QString out;
    qsizetype copied = 0;
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        if (text.at(i) != u'?' || i + 1 >= size || isBreak(text.at(i + 1)))
            continue;
        qsizetype end = i + 1;
        while (end < size && !isBreak(text.at(end)))
            ++end;
        out.append(QStringView(text).sliced(copied, i + 1 - copied));
        out.append(kRedacted);
        copied = end;
        i = end - 1;
    }
    if (copied == 0)
        return text;
    out.append(QStringView(text).sliced(copied));
    return out;
}

QString forLog(const QString& text)
{
    // The bearer pass runs first, so that a URL whose query runs into the
    // word cannot take the word along and leave its value. A value ends
    // where another "bearer" begins, so that one hidden inside it
    // ("Bearer a:bearer b") is matched in turn and its value goes too.
    static const QRegularExpression bearer(
        QStringLiteral(R"((bearer)(?:[\s"':=]+bearer(?![A-Za-z0-9]))*[\s"':=]+[^\s"'<>,;](?:(?!bearer)[^\s"'<>,;])*)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpression& url = urlPattern();
    static const QRegularExpression jwt(
        QStringLiteral(R"((?<![A-Za-z0-9_-])eyJ[A-Za-z0-9_-]*\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]*)"));

    QString out = validUtf16(text);
    out.replace(bearer, QStringLiteral("\\1 ") + kRedacted);

    QString withUrls;
    qsizetype copied = 0;
    for (auto it = url.globalMatch(out); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString tail = match.captured(2);
        if (tail.isEmpty())
            continue;
        withUrls.append(QStringView(out).sliced(copied, match.capturedStart(2) - copied));
        if (tail.startsWith(u'?') || tail.startsWith(u'#'))
            withUrls.append(tail.at(0));
        withUrls.append(kRedacted);
        copied = match.capturedEnd(2);
    }
    withUrls.append(QStringView(out).sliced(copied));

    withUrls.replace(jwt, kRedacted);
    return withoutStrayQueries(withUrls);
}

QString withoutUrls(const QString& text)
{
    QString out = validUtf16(text);
    out.replace(urlPattern(), QStringLiteral("<url>"));
    return forLog(out);
}

QString foreignText(const QString& text)
{
    QString decoded = validUtf16(text);
    // Escapes inside escapes ("https:\\\/\\\/", "%255C") take more than one
    // pass; eight is far more than any real answer nests.
    for (int round = 0; round < 8; ++round) {
        QString next = validUtf16(decodeOnce(decoded));
        if (next == decoded)
            break;
        decoded = std::move(next);
    }
    // Control characters could forge log lines or drive a terminal.
    for (QChar& c : decoded) {
        const char16_t u = c.unicode();
        if (u < 0x20 || (u >= 0x7F && u < 0xA0))
            c = u == u'\n' || u == u'\r' || u == u'\t' ? QChar(u' ') : QChar(QChar::ReplacementCharacter);
    }

    QString out;
    out.reserve(decoded.size());
    bool afterBearer = false;
    qsizetype i = 0;
    while (i < decoded.size()) {
        if (isWordBreak(decoded.at(i))) {
            out.append(decoded.at(i++));
            continue;
        }
        qsizetype end = i;
        while (end < decoded.size() && !isWordBreak(decoded.at(end)))
            ++end;
        const QString word = decoded.sliced(i, end - i);
        const bool bearerWord = isBearerWord(word);
        if (afterBearer || (!bearerWord && isSecretWord(word)))
            out.append(kRedacted);
        else
            out.append(word);
        afterBearer = bearerWord;
        i = end;
    }
    return out;
}

} // namespace nuvaro::platform::Redaction

/*
 * Writes the short requests that stand behind draft buttons and tidies what the AI writer sends
 * back. The request functions join a recipient and an optional topic in a wording that the request
 * parser reads again later. On the way back, cleanAIText() strips markup, and splitEmailDraft()
 * runs it first and then separates subject from body.
 */
#include "spatial/data/SpatialDraftText.h"

#include "platform/TextRules.h"
#include "spatial/data/SpatialIntentParser.h"

#include <QRegularExpression>
#include <QStringList>

namespace nuvaro::spatial::SpatialMap {
namespace {

QString aboutTopic(const QString& topic) { return topic.isEmpty() ? QString() : QStringLiteral(" about ") + topic; }

// The name without any e-mail address or angle bracket in it: the prompt's
// one address must be the one given beside it.
QString nameWithoutAddresses(QString name)
{
    static const QRegularExpression address(QStringLiteral(R"([A-Z0-9._%+-]+@[A-Z0-9.-]+\.[A-Z]{2,})"),
                                            QRegularExpression::CaseInsensitiveOption);
    // The address goes first and the brackets after it, so a display name followed by a bracketed
    // address is left as the plain name once the spaces are simplified.
    name.remove(address);
    name.remove(QLatin1Char('<'));
    name.remove(QLatin1Char('>'));
    return name.simplified();
}

QString withoutQuotes(const QString& text)
{
    // The two ends are checked separately, so a straight quote may pair with a curly one. The
    // length test keeps a lone quote mark from counting as both ends.
    static constexpr QStringView kOpen = u"\"\u201c";
    static constexpr QStringView kClose = u"\"\u201d";
    if (text.size() > 1 && kOpen.contains(text.front()) && kClose.contains(text.back()))
        return text.mid(1, text.size() - 2).trimmed();
    return text;
}

} // namespace

QString emailPrompt(const QString& name, const std::optional<QString>& email, const QString& topic)
{
    // A name that was nothing but an address is empty by now; the contact's address stands in for
    // it, or the name as given when there is none.
    QString shown = nameWithoutAddresses(name);
    if (shown.isEmpty())
        shown = email.value_or(name);
    QString prompt = QStringLiteral("Write an email to ") + shown;
    if (email)
        prompt += QStringLiteral(" <") + *email + QLatin1Char('>');
    return prompt + aboutTopic(topic);
}

QString messagePrompt(const QString& name, const QString& topic)
{
    return QStringLiteral("Write a message to ") + name + aboutTopic(topic);
}

QString cleanAIText(const QString& text)
{
    QString unified = text;
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    QStringList kept;
    for (QString line : unified.split(QLatin1Char('\n'))) {
        // Only the fence line itself is dropped, along with any language tag on it; the lines
        // between two fences are kept.
        if (platform::text::trimHorizontal(line).startsWith(QStringLiteral("```")))
            continue;
        // Counts only "#" at the very start of the line. "# Subject: Lunch" keeps its space, which
        // the subject pattern allows for.
        qsizetype hashes = 0;
        while (hashes < line.size() && line.at(hashes) == QLatin1Char('#'))
            ++hashes;
        line.remove(0, hashes);
        line.remove(QStringLiteral("**"));
        line.remove(QStringLiteral("__"));
        kept.append(line);
    }
    return withoutQuotes(kept.join(QLatin1Char('\n')).trimmed());
}

EmailDraftText splitEmailDraft(const QString& text, const QString& fallbackSubject)
{
    static const QRegularExpression subjectLine(QStringLiteral(R"(^\s*subject\s*:\s*(.+)$)"),
                                                QRegularExpression::CaseInsensitiveOption |
                                                    QRegularExpression::UseUnicodePropertiesOption);
    QStringList lines = cleanAIText(text).split(QLatin1Char('\n'));
    // Looking at up to three lines lets a short preamble come first. With "Sure!", a blank line
    // and "Subject: Lunch", the match is at index 2, three lines are removed and the body starts
    // after them.
    for (qsizetype i = 0; i < std::min<qsizetype>(3, lines.size()); ++i) {
        const std::optional<QStringList> capture = SpatialIntentParser::match(subjectLine, lines.at(i));
        if (capture && !capture->isEmpty() && !capture->first().isEmpty()) {
            const QString subject = capture->first();
            lines.remove(0, i + 1);
            return {subject, lines.join(QLatin1Char('\n')).trimmed()};
        }
    }
    const QString fallback = fallbackSubject.trimmed();
    QString subject = QStringLiteral("Hello");
    if (!fallback.isEmpty()) {
        // Taking a whole grapheme keeps a surrogate pair or combining mark together. "lunch
        // friday" becomes "Lunch friday".
        const QString first = platform::text::firstGraphemes(fallback, 1);
        subject = first.toUpper() + platform::text::firstGraphemes(fallback.mid(first.size()), 70);
    }
    return {subject, lines.join(QLatin1Char('\n')).trimmed()};
}

} // namespace nuvaro::spatial::SpatialMap

/*
 * Builds the payloads that describe the docked document and a passage selected in it. passage()
 * normalises the quote, refuses one with too little in it, shortens it with cut() and adds the
 * result to what contract() gives. Lengths count user-perceived characters, so no cut falls inside
 * one.
 */
#include "spatial/documents/SpatialDocSelection.h"

#include "spatial/documents/SpatialDocWire.h"

#include "platform/TextRules.h"

#include <QTextBoundaryFinder>

namespace nuvaro::spatial::SpatialDocSelection {

namespace {

// Where each user-perceived character of `text` starts, and the end.
QList<qsizetype> graphemeBounds(const QString& text)
{
    // Holds one entry more than there are characters: "ab" gives 0, 1, 2, and an empty text gives
    // just 0.
    QList<qsizetype> bounds{0};
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() >= 0 && finder.position() > 0)
        bounds.append(finder.position());
    return bounds;
}

// Looks at the first UTF-16 unit of a character only; `from` must lie before the end of the text.
bool isBlank(const QString& text, qsizetype from) { return text.at(from).isSpace(); }

} // namespace

QJsonObject contract(const SpatialDocView& view)
{
    return QJsonObject{
        {QStringLiteral("kind"), QStringLiteral("contract")},
        {QStringLiteral("id"), view.id},
        {QStringLiteral("label"), SpatialDocWire::cap(view.name, maxLabel)},
        {QStringLiteral("source"), view.source},
        {QStringLiteral("status"), view.status},
        {QStringLiteral("rev"), view.rev},
    };
}

std::pair<QString, bool> cut(const QString& text, int max)
{
    const QList<qsizetype> bounds = graphemeBounds(text);
    const qsizetype characters = text.isEmpty() ? 0 : bounds.size() - 1;
    if (characters <= max)
        return {text, false};
    const QString piece = text.left(bounds[max]);
    // n is both a character's index and the number of characters before it. For "hello world foo"
    // the white space is at 5: with max 9, 5 is more than 4 and the result is "hello"; with max
    // 10, 5 is not more than 5 and the result is "hello worl".
    for (qsizetype n = max - 1; n >= 0; --n) {
        if (!isBlank(text, bounds[n]))
            continue;
        // n characters lie before the white space.
        if (n <= max / 2)
            return {piece, true};
        return {text.left(bounds[n]).trimmed(), true};
    }
    return {piece, true};
}

std::optional<QJsonObject> passage(const SpatialDocView& view, SpatialDocAnchor::Kind anchorKind,
                                   std::optional<int> block, std::optional<int> page, const QString& quote,
                                   const QString& prefix, const QString& suffix)
{
    // The pair goes first, or it would become two line feeds. Tabs and lone carriage returns must
    // be replaced before clean(), which would delete them and join the words around them. Trimming
    // comes last because removing invisible characters can expose white space at the ends.
    QString normal = quote;
    normal.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    normal.replace(QLatin1Char('\t'), QLatin1Char(' '));
    normal = SpatialDocWire::clean(normal, true).trimmed();

    int visible = 0;
    const QList<qsizetype> bounds = graphemeBounds(normal);
    // The last bound is the end of the text and starts no character, hence n + 1. Counting stops
    // at two: "a" is refused, "a b" passes.
    for (qsizetype n = 0; n + 1 < bounds.size() && visible < 2; ++n) {
        if (!isBlank(normal, bounds[n]))
            ++visible;
    }
    if (visible < 2)
        return std::nullopt;

    // This maxQuote is the namespace's 2000, not the 300 of SpatialDocAnchor.
    const auto [shortened, truncated] = cut(normal, maxQuote);
    const QString before = platform::text::lastGraphemes(SpatialDocWire::clean(prefix, false), maxContext);
    const QString after = platform::text::firstGraphemes(SpatialDocWire::clean(suffix, false), maxContext);

    QJsonObject anchor{
        {QStringLiteral("kind"), SpatialDocAnchor::kindName(anchorKind)},
        {QStringLiteral("quote"), shortened},
        {QStringLiteral("prefix"), before},
        {QStringLiteral("suffix"), after},
    };
    if (block)
        anchor.insert(QStringLiteral("block"), *block);
    if (page)
        anchor.insert(QStringLiteral("page"), *page);

    // insert() replaces the "kind" that contract() has set.
    QJsonObject payload = contract(view);
    payload.insert(QStringLiteral("kind"), QStringLiteral("contract_passage"));
    payload.insert(QStringLiteral("anchor"), anchor);
    payload.insert(QStringLiteral("quote"), shortened);
    payload.insert(QStringLiteral("truncated"), truncated);
    return payload;
}

} // namespace nuvaro::spatial::SpatialDocSelection

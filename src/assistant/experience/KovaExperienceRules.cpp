/*
 * Works out where the column of bar and tiles goes beside the orb, and reads short spoken phrases
 * as commands. The geometry and the speech half share no state: each call depends on its arguments
 * and one constant word table. For speech, text is cut into lower-case words, the first word picks
 * the command, and an ordinal found on the way is later turned into a row index by a separate call
 * that knows the number of results.
 */
#include "assistant/experience/KovaExperienceRules.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace nuvaro::assistant::KovaExperienceRules {

Layout layout(const QRectF& anchor, const std::vector<Screen>& screens, const QSizeF& bar,
              const QList<qreal>& tileHeights)
{
    // A later match replaces this fallback. An anchor that meets no frame, such as an empty
    // rectangle, keeps the first screen.
    QRectF area(0, 0, 1200, 800);
    if (!screens.empty()) {
        area = screens.front().visibleFrame;
        for (const Screen& screen : screens) {
            if (screen.frame.intersects(anchor)) {
                area = screen.visibleFrame;
                break;
            }
        }
    }
    qreal x = std::round(anchor.center().x() - kPanelWidth / 2);
    x = std::max(x, area.left() + 8);
    x = std::min(x, area.right() - kPanelWidth - 8);

    Layout out;
    // With y upwards, QRectF's top() is the lower edge and bottom() the upper one, so this
    // measures the space under the orb.
    out.stacksUp = anchor.top() - area.top() < 360;
    // Sized first because both loops fill by index from the end, newest tile first.
    out.tiles.resize(tileHeights.size());
    if (out.stacksUp) {
        out.bar = QRectF(x, anchor.bottom() + kGap, bar.width(), bar.height());
        qreal y = out.bar.y() + out.bar.height() + kGap;
        for (qsizetype i = tileHeights.size() - 1; i >= 0; --i) {
            out.tiles[i] = QRectF(x, y, kPanelWidth, tileHeights[i]);
            y += tileHeights[i] + kGap;
        }
    } else {
        out.bar = QRectF(x, anchor.top() - kGap - bar.height(), bar.width(), bar.height());
        // Here y is the upper edge of the next tile: a bar at y 340 gives 330, so a tile 100 high
        // starts at 230 and the next one ends at 220.
        qreal y = out.bar.y() - kGap;
        for (qsizetype i = tileHeights.size() - 1; i >= 0; --i) {
            out.tiles[i] = QRectF(x, y - tileHeights[i], kPanelWidth, tileHeights[i]);
            y -= tileHeights[i] + kGap;
        }
    }
    return out;
}

namespace {

const QHash<QString, int>& ordinals()
{
    static const QHash<QString, int> table = {
        {QStringLiteral("first"), 1},  {QStringLiteral("1st"), 1},   {QStringLiteral("one"), 1},
        {QStringLiteral("1"), 1},      {QStringLiteral("second"), 2}, {QStringLiteral("2nd"), 2},
        {QStringLiteral("two"), 2},    {QStringLiteral("2"), 2},     {QStringLiteral("third"), 3},
        {QStringLiteral("3rd"), 3},    {QStringLiteral("three"), 3}, {QStringLiteral("3"), 3},
        {QStringLiteral("fourth"), 4}, {QStringLiteral("4th"), 4},   {QStringLiteral("four"), 4},
        {QStringLiteral("4"), 4},      {QStringLiteral("fifth"), 5}, {QStringLiteral("5th"), 5},
        {QStringLiteral("five"), 5},   {QStringLiteral("5"), 5},     {QStringLiteral("last"), -1},
    };
    return table;
}

QStringList wordsOf(const QString& text)
{
    QStringList words;
    QString word;
    for (const QChar c : text.toLower()) {
        if (c.isLetterOrNumber()) {
            word += c;
        } else if (!word.isEmpty()) {
            words << word;
            word.clear();
        }
    }
    // Text ending in a letter or digit leaves its last word pending.
    if (!word.isEmpty())
        words << word;
    return words;
}

} // namespace

VoiceCommand voiceCommand(const QString& text)
{
    const QStringList words = wordsOf(text);
    if (words.isEmpty())
        return {};
    const QString& first = words.first();
    if ((first == QLatin1String("dismiss") || first == QLatin1String("close") || first == QLatin1String("clear")
         || first == QLatin1String("hide"))
        && words.size() <= 3) {
        const bool all = first == QLatin1String("clear") || words.contains(QStringLiteral("all"));
        return {all ? VoiceCommand::Kind::DismissAll : VoiceCommand::Kind::DismissNewest, 0};
    }
    if (first == QLatin1String("open") || first == QLatin1String("show")) {
        if (words.size() > 5)
            return {};
        // The first match in spoken order wins: "show the last one" gives -1, not 1.
        for (const QString& word : words) {
            const auto found = ordinals().constFind(word);
            if (found != ordinals().constEnd())
                return {VoiceCommand::Kind::Open, *found};
        }
    }
    return {};
}

std::optional<int> rowFor(int ordinal, int items)
{
    // With 7 items "last" gives row 4; with none it gives -1, which the range check rejects.
    const int shown = std::min(items, 5);
    const int row = ordinal == -1 ? shown - 1 : ordinal - 1;
    if (row < 0 || row >= shown)
        return std::nullopt;
    return row;
}

} // namespace nuvaro::assistant::KovaExperienceRules

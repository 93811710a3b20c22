#include "recorder/ScriptPickerModel.h"

#include "platform/TextRules.h"

#include <QPointer>

#include <algorithm>

namespace nuvaro::recorder {

namespace {

using platform::text::foldForSearch;

// The line breaks a note's text is cut into lines at: LF, VT, FF, CR (and
// so CR LF), NEL, LS and PS.
bool isLineBreak(QChar c)
{
    switch (c.unicode()) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

// Pieces of `text` between characters that `cut` says split it, empty ones
// left out.
template <typename Cut>
QStringList piecesOf(const QString& text, Cut cut)
{
    QStringList pieces;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= text.size(); ++i) {
        if (i == text.size() || cut(text.at(i))) {
            if (i > start)
                pieces.append(text.mid(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

// Every white space and line break (QChar::isSpace covers tab, LF to CR,
// NEL, and the Unicode space, line and paragraph separators).
bool isWhiteSpace(QChar c) { return c.isSpace(); }

// Runs `loader` with the loader itself kept in this coroutine's frame: a
// loader that is a coroutine lambda reads its captures from the closure,
// which must outlive every suspension of the load.
QCoro::Task<QList<capture::ScriptNote>> runLoader(ScriptPickerModel::Loader loader)
{
    co_return co_await loader();
}

} // namespace

ScriptPickerModel::Item ScriptPickerModel::Item::from(const capture::ScriptNote& note)
{
    Item item;
    item.note = note;
    for (const QString& line : piecesOf(note.text, isLineBreak)) {
        const QString trimmed = platform::text::trimHorizontal(line);
        if (!trimmed.isEmpty()) {
            item.preview = platform::text::firstGraphemes(trimmed, kPreviewLength);
            break;
        }
    }
    item.words = int(piecesOf(note.text, isWhiteSpace).size());
    item.foldedTitle = foldForSearch(note.title);
    item.foldedText = foldForSearch(note.text);
    return item;
}

ScriptPickerModel::ScriptPickerModel(QObject* parent) : QObject(parent) {}

void ScriptPickerModel::setQuery(const QString& query)
{
    if (query == m_query)
        return;
    m_query = query;
    Q_EMIT queryChanged();
    recompute();
}

void ScriptPickerModel::setSelection(int row)
{
    const int held = m_results.isEmpty() ? 0 : std::clamp(row, 0, int(m_results.size()) - 1);
    if (held == m_selection)
        return;
    m_selection = held;
    Q_EMIT selectionChanged();
    Q_EMIT changed();
}

void ScriptPickerModel::load(Loader loader)
{
    const int token = ++m_loadToken;
    setLoading(true);
    QPointer<ScriptPickerModel> self(this);
    // Held weakly: a model gone before the answer drops it.
    auto apply = [self, token](const QList<capture::ScriptNote>& notes) {
        if (!self || self->m_loadToken != token)
            return;
        QList<Item> items;
        items.reserve(notes.size());
        for (const capture::ScriptNote& note : notes)
            items.append(Item::from(note));
        self->m_items = std::move(items);
        Q_EMIT self->itemsChanged();
        self->setLoading(false);
        self->recompute();
    };
    QCoro::connect(runLoader(std::move(loader)), this, std::move(apply));
}

void ScriptPickerModel::reset()
{
    if (!m_query.isEmpty()) {
        m_query.clear();
        Q_EMIT queryChanged();
    }
    recompute();
}

void ScriptPickerModel::move(int rows)
{
    if (m_results.isEmpty())
        return;
    setSelection(m_selection + rows);
}

void ScriptPickerModel::pickSelected()
{
    if (m_selection < 0 || m_selection >= m_results.size() || !onPick)
        return;
    onPick(m_results.at(m_selection).note);
}

void ScriptPickerModel::pick(const Item& item)
{
    if (onPick)
        onPick(item.note);
}

void ScriptPickerModel::recompute()
{
    const QStringList tokens = piecesOf(foldForSearch(m_query), isWhiteSpace);
    QList<Item> results;
    if (tokens.isEmpty()) {
        results = m_items.mid(0, kRecentCount);
    } else {
        const QString phrase = tokens.join(QLatin1Char(' '));
        QList<Item> inTitle;
        QList<Item> elsewhere;
        for (const Item& item : m_items) {
            const bool matches = std::all_of(tokens.begin(), tokens.end(), [&](const QString& token) {
                return item.foldedTitle.contains(token) || item.foldedText.contains(token);
            });
            if (!matches)
                continue;
            (item.foldedTitle.contains(phrase) ? inTitle : elsewhere).append(item);
        }
        results = inTitle + elsewhere;
        results = results.mid(0, kResultLimit);
    }
    m_results = std::move(results);
    m_selection = 0;
    Q_EMIT resultsChanged();
    Q_EMIT selectionChanged();
    Q_EMIT changed();
}

void ScriptPickerModel::setLoading(bool loading)
{
    if (loading == m_loading)
        return;
    m_loading = loading;
    Q_EMIT loadingChanged();
    Q_EMIT changed();
}

} // namespace nuvaro::recorder

#pragma once

#include "capture/client/ScriptNote.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>

namespace nuvaro::recorder {

// The model behind the teleprompter's script picker: the user's notes as
// loaded, the rows a search query leaves, a keyboard selection, and the
// hand-back of the chosen note.
//
// - An empty query (or one of white space) lists the first kRecentCount
//   notes in load order.
// - Otherwise the query, folded (case and accents ignored) and split at
//   white space, keeps the notes where every word is in the title or in
//   the text; those whose title holds the whole phrase come first, each
//   group in load order; at most kResultLimit rows.
// - Every change of the results puts the selection back on the first row.
// - Only the latest load applies: a late answer of an earlier one is
//   dropped, and `loading` stays true until the latest one ends.
//
// Main thread only. Signals: one per property, and changed() after any.
class ScriptPickerModel final : public QObject {
    Q_OBJECT
public:
    static constexpr int kRecentCount = 5;
    static constexpr int kResultLimit = 30;
    // Characters of a note's first line shown as its preview (graphemes).
    static constexpr int kPreviewLength = 140;

    // One note as a row, with what matching and showing it needs, worked
    // out once at load so that a keystroke only searches.
    struct Item {
        capture::ScriptNote note;
        // The first line with visible characters, trimmed of spaces and
        // tabs, cut to kPreviewLength graphemes; empty when there is none.
        QString preview;
        // Pieces of the text between white space (punctuation does not
        // split).
        int words = 0;
        QString foldedTitle;
        QString foldedText;

        const QString& id() const { return note.id; }
        static Item from(const capture::ScriptNote& note);
    };

    // Yields the notes (an empty list on any failure; never throws).
    using Loader = std::function<QCoro::Task<QList<capture::ScriptNote>>()>;

    explicit ScriptPickerModel(QObject* parent = nullptr);

    const QList<Item>& items() const { return m_items; }
    bool loading() const { return m_loading; }
    const QList<Item>& results() const { return m_results; }
    int selection() const { return m_selection; }
    const QString& query() const { return m_query; }

    // Recomputes the results only when the text changes.
    void setQuery(const QString& query);
    // Set by the view when the pointer enters a row; kept within the rows.
    void setSelection(int row);

    // Starts loading with `loader` and returns at once.
    void load(Loader loader);
    // An empty query, and the results worked out again (the first row
    // selected even when the query was empty already).
    void reset();
    // Moves the selection by `rows`, held within the results; no wrap.
    void move(int rows);
    // Hands the selected row's note to onPick, when there is one of each.
    void pickSelected();
    void pick(const Item& item);

    std::function<void(const capture::ScriptNote&)> onPick;
    std::function<void()> onClose;

Q_SIGNALS:
    void itemsChanged();
    void loadingChanged();
    void resultsChanged();
    void selectionChanged();
    void queryChanged();
    void changed();

private:
    void recompute();
    void setLoading(bool loading);

    QList<Item> m_items;
    bool m_loading = false;
    QList<Item> m_results;
    int m_selection = 0;
    QString m_query;
    int m_loadToken = 0;
};

} // namespace nuvaro::recorder

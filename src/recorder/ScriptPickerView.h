#pragma once

#include "recorder/ScriptPickerModel.h"

#include <QPointer>
#include <QSize>
#include <QVariantAnimation>
#include <QWidget>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QListView;
class QStackedLayout;

namespace nuvaro::recorder {

class ScriptPickerRows;
class ScriptPickerEmptyState;
class ScriptPickerSpinner;

// The teleprompter script picker as the user sees it: a Back button and a
// "Search notes" field on top; below them the notes as rows (title, first
// line, word count), a spinner before the first load, or a message when
// there is nothing to list.
//
// The view keeps no state of its own beyond what it draws: every change of
// the model redraws it, and the user's acts go straight to the model.
// - Back calls the model's onClose; typing sets the query; Return in the
//   field picks the selected row; the clear button empties the query.
// - The selection follows the pointer (entering a row selects it; leaving
//   changes nothing), and a click picks the clicked row, selected or not.
// - A changed selection scrolls its row into view with the least movement
//   (0.15 s); the highlight eases over in 0.12 s.
// - Titles and previews come from the service and are drawn as plain text.
//
// The arrows and Escape belong to the panel's key handling, which calls
// the model's move() and closes the picker; the view does not take them.
// Showing the view gives the search field the keyboard focus on the next
// turn of the event loop. Main thread only.
class ScriptPickerView : public QWidget {
    Q_OBJECT
public:
    // The size the panel frames the picker at.
    static constexpr QSize kFrame{330, 380};

    explicit ScriptPickerView(ScriptPickerModel& model, QWidget* parent = nullptr);
    ~ScriptPickerView() override;

    // What fills the space below the header.
    enum class Content { Spinner, NoNotes, NoMatches, List };
    Content content() const;
    // The empty state's message ("No notes with text yet", "No matching
    // notes"); empty when no empty state shows.
    QString emptyMessage() const;
    // "Recent notes" for an empty query, else "Results".
    QString heading() const;

    QAbstractButton* backButton() const { return m_back; }
    QLineEdit* searchField() const { return m_search; }
    // Shown only while the query is not empty.
    QAbstractButton* clearButton() const { return m_clear; }
    QListView* list() const { return m_list; }

    // "1 word", "0 words", "2 words": plain digits, no grouping.
    static QString wordCount(int words);
    // What assistive technologies read for a row: the title as stored, ", ",
    // the count and " words".
    static QString accessibleRowText(const ScriptPickerModel::Item& item);

    QSize sizeHint() const override { return kFrame; }

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    void syncQuery();
    void selectionMoved();
    void scrollIntoView(int row);
    void applyScheme();

    ScriptPickerModel& m_model;
    QAbstractButton* m_back = nullptr;
    QWidget* m_capsule = nullptr;
    QLineEdit* m_search = nullptr;
    QAbstractButton* m_clear = nullptr;
    QStackedLayout* m_pages = nullptr;
    ScriptPickerSpinner* m_spinner = nullptr;
    ScriptPickerEmptyState* m_empty = nullptr;
    QWidget* m_listPage = nullptr;
    QLabel* m_heading = nullptr;
    QListView* m_list = nullptr;
    ScriptPickerRows* m_rows = nullptr;
    // The highlight's fade from the previous row to the selected one.
    int m_fadingRow = -1;
    int m_shownSelection = 0;
    // The row the pointer last moved into; -1 outside the rows.
    int m_pointerRow = -1;
    QVariantAnimation m_fade;
    QVariantAnimation m_scroll;
};

} // namespace nuvaro::recorder

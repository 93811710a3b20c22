#pragma once

#include "library/RecordingsItem.h"

#include <QHash>
#include <QWidget>

#include <functional>

class QPropertyAnimation;
class QScrollArea;

namespace nuvaro::library {

class RecordingsCell;
class RecordingsModel;

// The recordings as one horizontal row of cells, in the model's order,
// scrolling sideways with its scroll bar shown. The row is lazy: only the
// cells in or near the visible part exist, and a cell asks the model for its
// poster when it is made and again when its recording's content changes.
// When the model selects a recording the strip scrolls its cell to the
// middle (eased over 0.35 s, at once with reduce motion on); clearing the
// selection does not scroll. A classic mouse wheel's notches scroll it
// sideways. Main thread only.
class RecordingsStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 178;
    static constexpr int kSpacing = 12;
    static constexpr int kInsetX = 16;
    static constexpr int kInsetY = 14;
    static constexpr int kScrollMs = 350;
    // How far one notch of a classic mouse wheel moves the row.
    static constexpr int kWheelStep = 60;

    explicit RecordingsStrip(RecordingsModel& model, QWidget* parent = nullptr);
    ~RecordingsStrip() override;

    // Whether to animate; the desktop's reduce-motion setting by default.
    std::function<bool()> reduceMotion;
    // Asks for a recording's poster; the model's requestThumbnail() by
    // default.
    std::function<void(const RecordingsItem&)> requestThumbnail;

    QScrollArea* scrollArea() const { return m_scroll; }
    // The cell of `id` while it exists (it is in or near view), else null.
    RecordingsCell* cell(const QString& id) const { return m_cells.value(id); }
    // The cells that exist, in no particular order.
    QList<RecordingsCell*> cells() const { return m_cells.values(); }
    // Where the cell of the item at `index` goes in the row.
    static QPoint cellPosition(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int visibleWidth() const;
    void onItems();
    void onSelection();
    void refreshCells(bool animated);
    // Makes the cells that come into view and drops those far from it.
    void realize();
    void scrollToSelection(bool animated);
    int indexOf(const QString& id) const;

    RecordingsModel& m_model;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_row = nullptr;
    QHash<QString, RecordingsCell*> m_cells;
    QPropertyAnimation* m_scrollAnimation = nullptr;
};

} // namespace nuvaro::library

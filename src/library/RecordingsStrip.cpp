/*
 * Keeps a sideways-scrolling row of cells in step with the model, holding widgets only for items
 * near the visible span. Model signals and scroll bar changes lead to two passes over the items:
 * refreshCells() updates and moves cells that exist, while realize() creates and drops cells by
 * position. Both rely on m_cells, keyed by item id, and on cellPosition(), so no layout manages
 * the row. onItems() sizes the row and removes departed ids before running both passes. Animated,
 * wheel and manual scrolling all reach realize() through the bar's valueChanged signal.
 */
#include "library/RecordingsStrip.h"

#include "library/RecordingsCell.h"
#include "library/RecordingsModel.h"
#include "status/Motion.h"

#include <QPropertyAnimation>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

namespace nuvaro::library {

namespace {

// Cells this far outside the visible part (in viewport widths) are made
// ahead of time, so a scroll shows posters that are already on their way.
constexpr double kLookAhead = 0.5;

int pitch() { return RecordingsCell::kWidth + RecordingsStrip::kSpacing; }

} // namespace

RecordingsStrip::RecordingsStrip(RecordingsModel& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    // Both hooks can be replaced after construction and before the first show: the onItems() call
    // below makes no cells while the strip is hidden, so no poster has been requested yet.
    reduceMotion = [] { return status::reduceMotion(); };
    requestThumbnail = [this](const RecordingsItem& item) { m_model.requestThumbnail(item); };

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row keeps the fixed size onItems() gives it; a resizable widget would be stretched to
    // the viewport instead.
    m_scroll->setWidgetResizable(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    m_row = new QWidget;
    m_row->setAccessibleName(tr("Recordings"));
    m_scroll->setWidget(m_row);
    m_scrollAnimation = new QPropertyAnimation(m_scroll->horizontalScrollBar(), "value", this);
    m_scrollAnimation->setDuration(kScrollMs);
    // A well-damped spring: it settles without overshooting.
    m_scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);

    m_scroll->viewport()->installEventFilter(this);
    connect(m_scroll->horizontalScrollBar(), &QScrollBar::valueChanged, this, &RecordingsStrip::realize);
    connect(&m_model, &RecordingsModel::itemsChanged, this, &RecordingsStrip::onItems);
    connect(&m_model, &RecordingsModel::thumbnailsChanged, this, [this] { refreshCells(true); });
    connect(&m_model, &RecordingsModel::durationsChanged, this, [this] { refreshCells(false); });
    connect(&m_model, &RecordingsModel::selectedIDChanged, this, &RecordingsStrip::onSelection);

    setFixedHeight(kHeight);
    resize(600, kHeight);
    onItems();
}

RecordingsStrip::~RecordingsStrip() = default;

// Left edge of a cell in row coordinates, not viewport ones: index 0 sits at x = 16, and each
// later index adds one cell width plus 12.
QPoint RecordingsStrip::cellPosition(int index) { return {kInsetX + index * pitch(), kInsetY}; }

int RecordingsStrip::indexOf(const QString& id) const
{
    const QList<RecordingsItem>& items = m_model.items();
    for (int index = 0; index < items.size(); ++index) {
        if (items[index].id == id)
            return index;
    }
    return -1;
}

void RecordingsStrip::onItems()
{
    const qsizetype count = m_model.items().size();
    // The last cell has no gap after it, so one spacing is taken off. Three cells give 16 + 3
    // widths + 2 * 12 + 16.
    const int width = count == 0 ? 0 : 2 * kInsetX + int(count) * pitch() - kSpacing;
    m_row->setFixedSize(width, 2 * kInsetY + RecordingsCell::heightFor(font()));
    // Cells of recordings that left the list go; the others move.
    for (auto it = m_cells.begin(); it != m_cells.end();) {
        if (indexOf(it.key()) < 0) {
            it.value()->deleteLater(); // it may be in its own drag
            it.value()->hide();
            // erase() returns the next entry, so the loop advances only in the other branch.
            it = m_cells.erase(it);
        } else {
            ++it;
        }
    }
    // Surviving cells move to their new places first; realize() then judges which indexes are in
    // view and fills the gaps.
    refreshCells(false);
    realize();
}

void RecordingsStrip::onSelection()
{
    refreshCells(true);
    if (m_model.selectedID())
        scrollToSelection(!reduceMotion());
}

// Touches existing cells only. An item without one is skipped, since realize() gives a new cell
// its current values when it makes it.
void RecordingsStrip::refreshCells(bool animated)
{
    const std::optional<QString>& selected = m_model.selectedID();
    const QList<RecordingsItem>& items = m_model.items();
    for (int index = 0; index < items.size(); ++index) {
        RecordingsCell* cell = m_cells.value(items[index].id);
        if (!cell)
            continue;
        const RecordingsItem& item = items[index];
        const QString key = item.cacheKey();
        // Compared before setValues() hands the cell the new item; afterwards the old key could no
        // longer be relied on to detect changed content.
        const bool newContent = cell->item().cacheKey() != key;
        cell->setValues(item, m_model.thumbnail(key), m_model.duration(key), selected == item.id, animated);
        cell->move(cellPosition(index));
        if (newContent)
            requestThumbnail(item);
    }
}

void RecordingsStrip::realize()
{
    // A strip that is not shown has nothing in view.
    if (!isVisible())
        return;
    const QList<RecordingsItem>& items = m_model.items();
    const int viewportWidth = std::max(1, visibleWidth());
    const int left = m_scroll->horizontalScrollBar()->value();
    // With a 600 wide strip scrolled to 1000, ahead is 300 and cells overlapping 700 to 1900 are
    // kept. A cell that merely touches either end does not count as near.
    const int ahead = int(viewportWidth * kLookAhead);
    const int from = left - ahead;
    const int to = left + viewportWidth + ahead;
    const std::optional<QString>& selected = m_model.selectedID();
    for (int index = 0; index < items.size(); ++index) {
        const RecordingsItem& item = items[index];
        const int x = cellPosition(index).x();
        const bool near = x + RecordingsCell::kWidth > from && x < to;
        RecordingsCell* cell = m_cells.value(item.id);
        if (near && !cell) {
            cell = new RecordingsCell(m_model, item, m_row);
            // Forwards to the strip's hook at call time, so replacing that hook later also affects
            // cells already made.
            cell->reduceMotion = [this] { return reduceMotion(); };
            const QString key = item.cacheKey();
            cell->setValues(item, m_model.thumbnail(key), m_model.duration(key), selected == item.id, false);
            cell->move(cellPosition(index));
            // Registered before the poster is requested, so a thumbnailsChanged signal arriving in
            // response finds this cell in refreshCells().
            m_cells.insert(item.id, cell);
            cell->show();
            requestThumbnail(item);
        } else if (!near && cell) {
            m_cells.remove(item.id);
            cell->hide();
            cell->deleteLater();
        }
    }
}

void RecordingsStrip::scrollToSelection(bool animated)
{
    const std::optional<QString>& id = m_model.selectedID();
    const int index = id ? indexOf(*id) : -1;
    if (index < 0)
        return;
    QScrollBar* bar = m_scroll->horizontalScrollBar();
    const int centre = cellPosition(index).x() + RecordingsCell::kWidth / 2;
    // Clamping leaves cells near either end off centre: the first cell gives a target of 0. When
    // the whole row fits, the range is empty and nothing moves.
    const int target = std::clamp(centre - visibleWidth() / 2, bar->minimum(), bar->maximum());
    // A running animation would overwrite the new position on its next step, so it is stopped even
    // for an immediate jump.
    m_scrollAnimation->stop();
    if (!animated || target == bar->value()) {
        bar->setValue(target);
        return;
    }
    m_scrollAnimation->setStartValue(bar->value());
    m_scrollAnimation->setEndValue(target);
    m_scrollAnimation->start();
}

bool RecordingsStrip::eventFilter(QObject* watched, QEvent* event)
{
    // A classic mouse wheel turns only vertically, and the strip has nothing
    // to scroll that way: its notches move the row sideways. Trackpads
    // (pixel deltas) and sideways wheels scroll as usual.
    if (watched == m_scroll->viewport() && event->type() == QEvent::Wheel) {
        auto* wheel = static_cast<QWheelEvent*>(event);
        const QPoint angle = wheel->angleDelta();
        if (wheel->pixelDelta().isNull() && angle.x() == 0 && angle.y() != 0) {
            QScrollBar* bar = m_scroll->horizontalScrollBar();
            m_scrollAnimation->stop();
            // A notch reports 120, so turning down (-120) adds 60 to the bar and moves towards
            // later recordings. Finer wheels move in proportion, and setValue() keeps the result
            // in range.
            bar->setValue(bar->value() - angle.y() * kWheelStep / 120);
            // Consumed here, so the scroll area does not handle the same notch again.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

int RecordingsStrip::visibleWidth() const
{
    // The scroll area fills the strip and never shows a vertical bar; its
    // viewport's own width lags until the area has been laid out.
    return width();
}

void RecordingsStrip::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Catches up on whatever realize() skipped while the strip was hidden.
    onItems();
}

void RecordingsStrip::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    m_scroll->setGeometry(rect());
    // Runs after the scroll area has its new geometry, because a wider strip can bring more cells
    // into reach without the scroll value changing.
    onItems();
}

} // namespace nuvaro::library

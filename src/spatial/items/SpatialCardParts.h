#pragma once

// The card's own small views and helpers, shared by its two source files.
// Not part of the card's contract.

#include <QColor>
#include <QDateTime>
#include <QString>
#include <QWidget>

namespace nuvaro::spatial::card {

// A filled rounded rectangle with an optional 1-point border: the badge,
// the chat bubbles and the toast. Takes no clicks itself.
class RoundedBox final : public QWidget {
public:
    RoundedBox(const QColor& fill, const QColor& border, qreal radius, QWidget* parent = nullptr);

    // Painted at `opacity`, as SpatialLabel (no graphics effects in a card).
    void setOpacity(qreal opacity);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
    QColor m_border;
    qreal m_radius;
    qreal m_opacity = 1;
};

// `color` with `alpha` in place of its own.
QColor withAlpha(QColor color, qreal alpha);

// A message header's time: the short time when `date` lies today (the
// local calendar day), else month, day and time by the locale's pattern for
// "MMMd jj:mm". Both formatters are made once, with the locale in force
// then.
QString timeString(const QDateTime& date);

} // namespace nuvaro::spatial::card

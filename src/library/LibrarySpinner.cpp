/*
 * Draws a ring of fading spokes whose bright end moves round while the widget is shown. A looping
 * animation yields the step number, a changed step asks for a repaint, and paintEvent() works out
 * each spoke's opacity from its distance to that step. Show and hide events alone start and stop
 * the animation, so callers control it through visibility.
 */
#include "library/LibrarySpinner.h"

#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace nuvaro::library {

namespace {
constexpr int kSpokes = 12;
}

LibrarySpinner::LibrarySpinner(Size size, QWidget* parent) : QWidget(parent), m_size(size)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // sizeHint() depends on m_size, which the initialiser list has already set.
    setFixedSize(sizeHint());
    m_turn = new QVariantAnimation(this);
    m_turn->setStartValue(0);
    m_turn->setEndValue(kSpokes);
    m_turn->setDuration(1000);
    m_turn->setLoopCount(-1);
    connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        // The animation ends on 12, which is the same position as 0; the remainder joins the end
        // of a loop to the next start. Repainting only on a new step means about twelve repaints a
        // second.
        const int step = value.toInt() % kSpokes;
        if (step != m_step) {
            m_step = step;
            update();
        }
    });
}

void LibrarySpinner::setColour(const QColor& colour)
{
    m_colour = colour;
    update();
}

bool LibrarySpinner::isSpinning() const { return m_turn->state() == QAbstractAnimation::Running; }

QSize LibrarySpinner::sizeHint() const { return m_size == Size::Small ? QSize(16, 16) : QSize(32, 32); }

void LibrarySpinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor base = m_colour.isValid() ? m_colour : palette().color(QPalette::WindowText);
    const qreal radius = std::min(width(), height()) / 2.0;
    // For the small size the radius is 8: spokes start at 3.6, and the thickness is 1.5 because 8
    // * 0.16 is only 1.28. The large size gives 7.2 and 2.56.
    const qreal inner = radius * 0.45;
    const qreal thickness = std::max(1.5, radius * 0.16);
    painter.translate(width() / 2.0, height() / 2.0);
    for (int spoke = 0; spoke < kSpokes; ++spoke) {
        // The spoke at the current step is brightest; those behind it fade.
        const int behind = (m_step - spoke + kSpokes) % kSpokes;
        QColor colour = base;
        colour.setAlphaF(float(std::max(0.18, 1.0 - behind * 0.075)));
        painter.setPen(QPen(colour, thickness, Qt::SolidLine, Qt::RoundCap));
        // The quarter turn taken off puts spoke 0 at the top; as y grows downwards, higher spokes
        // follow clockwise.
        const qreal angle = spoke * 2 * M_PI / kSpokes - M_PI / 2;
        painter.drawLine(QPointF(std::cos(angle) * inner, std::sin(angle) * inner),
                         QPointF(std::cos(angle) * (radius - thickness / 2), std::sin(angle) * (radius - thickness / 2)));
    }
}

void LibrarySpinner::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    m_turn->start();
}

void LibrarySpinner::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Stopping, not pausing, makes the next show begin from the first step, and no timer runs
    // while hidden.
    m_turn->stop();
}

} // namespace nuvaro::library

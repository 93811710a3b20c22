/*
 * Turns presses, moves and releases into a yes or no at each release, from two optionals: the
 * press in progress and the last finished tap. down() fills the first, and up() empties it, then
 * stores, pairs or drops the second.
 */
#include "spatial/items/SpatialDoubleTap.h"

#include <QGuiApplication>
#include <QStyleHints>

#include <cmath>

namespace nuvaro::spatial {
namespace {

qreal distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

} // namespace

double SpatialDoubleTap::systemDoubleClickInterval()
{
    // The style hints read the platform theme, which only a GUI application has.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        return 0.4;
    return QGuiApplication::styleHints()->mouseDoubleClickInterval() / 1000.0;
}

SpatialDoubleTap SpatialDoubleTap::forClicks() { return SpatialDoubleTap(systemDoubleClickInterval(), 12); }

void SpatialDoubleTap::down(QPointF point, double time) { m_press = Press{point, time, false}; }

void SpatialDoubleTap::move(QPointF point)
{
    if (!m_press || m_press->moved)
        return;
    // Once true this sticks, since the check above returns early, so a pointer that wanders off
    // and comes back still counts as a drag.
    m_press->moved = distance(point, m_press->point) > slop;
}

bool SpatialDoubleTap::up(QPointF point, double time)
{
    if (!m_press)
        return false;
    const Press press = *m_press;
    m_press.reset();
    if (press.moved || distance(point, press.point) > slop || time - press.time > maxPress) {
        m_lastTap.reset();
        return false;
    }
    if (m_lastTap && time - m_lastTap->time <= interval && distance(point, m_lastTap->point) <= spacing) {
        m_lastTap.reset();
        return true;
    }
    // A tap that came too late or too far away becomes the first of a new pair.
    m_lastTap = Tap{point, time};
    return false;
}

void SpatialDoubleTap::cancel()
{
    m_press.reset();
    m_lastTap.reset();
}

} // namespace nuvaro::spatial

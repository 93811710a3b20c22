/*
 * Keeps a set of windows at fixed offsets from a parent by listening to its position and
 * visibility signals. Adding a window stores its offset, and each later move recomputes the place
 * from the parent's current position, so errors do not add up over many moves. Hiding and showing
 * go through a separate handler that remembers which windows it hid itself. Windows are held by
 * weak pointers, so each pass skips those already gone.
 */
#include "platform/overlay/ChildWindowGroup.h"

#include <algorithm>

namespace nuvaro::platform {

ChildWindowGroup::ChildWindowGroup(QWindow* parent, QObject* owner) : QObject(owner), m_parent(parent)
{
    // Without a parent nothing is connected, and adding a window later has no effect.
    if (!parent)
        return;
    connect(parent, &QWindow::xChanged, this, &ChildWindowGroup::follow);
    connect(parent, &QWindow::yChanged, this, &ChildWindowGroup::follow);
    connect(parent, &QWindow::visibleChanged, this, &ChildWindowGroup::parentVisibilityChanged);
}

ChildWindowGroup::Child* ChildWindowGroup::find(const QWindow* child)
{
    for (Child& c : m_children) {
        if (c.window == child)
            return &c;
    }
    return nullptr;
}

bool ChildWindowGroup::contains(const QWindow* child) const
{
    return std::any_of(m_children.begin(), m_children.end(), [child](const Child& c) { return c.window == child; });
}

void ChildWindowGroup::add(QWindow* child)
{
    if (!child || !m_parent || child == m_parent)
        return;
    // A child at (120, 90) with its parent at (100, 50) gets the offset (20, 40); when the parent
    // moves to (300, 50), the child goes to (320, 90).
    setOffset(child, child->position() - m_parent->position());
}

void ChildWindowGroup::setOffset(QWindow* child, const QPoint& offset)
{
    if (!child || !m_parent || child == m_parent)
        return;
    // A known window only gets a new offset; its signals were connected when it was first added,
    // and connecting again would run the handlers twice.
    if (Child* known = find(child)) {
        known->offset = offset;
    } else {
        m_children.push_back(Child{child, offset, false});
        // QPointer is already null when destroyed() is emitted, so looking for null entries finds
        // the dying window.
        connect(child, &QObject::destroyed, this, [this] {
            std::erase_if(m_children, [](const Child& c) { return c.window.isNull(); });
        });
        // A window hidden while the parent moved may be shown at the place
        // it had (a widget's window takes its widget's geometry back when
        // shown), so place it again whenever it shows.
        connect(child, &QWindow::visibleChanged, this, [this](bool visible) {
            if (visible)
                follow();
        });
    }
    child->setPosition(m_parent->position() + offset);
}

void ChildWindowGroup::remove(QWindow* child)
{
    std::erase_if(m_children, [child](const Child& c) { return c.window.isNull() || c.window == child; });
}

void ChildWindowGroup::follow()
{
    if (!m_parent)
        return;
    const QPoint origin = m_parent->position();
    for (Child& c : m_children) {
        if (!c.window)
            continue;
        // Hidden children are moved too; the comparison spares those already in place a needless
        // request to the window system.
        if (c.window->position() != origin + c.offset)
            c.window->setPosition(origin + c.offset);
        if (c.window->isVisible())
            c.window->raise();
    }
}

void ChildWindowGroup::parentVisibilityChanged(bool visible)
{
    for (Child& c : m_children) {
        if (!c.window)
            continue;
        // Only a child visible at this moment is marked, so one that was hidden on its own stays
        // hidden when the parent returns.
        if (!visible && c.window->isVisible()) {
            c.hiddenWithParent = true;
            c.window->hide();
        } else if (visible && c.hiddenWithParent) {
            c.hiddenWithParent = false;
            c.window->show();
        }
    }
    if (visible)
        follow();
}

} // namespace nuvaro::platform

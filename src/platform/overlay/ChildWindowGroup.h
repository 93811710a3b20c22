#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWindow>

#include <vector>

namespace nuvaro::platform {

// Windows that belong to another window and go where it goes: a warning
// under the control bar, the camera bubble's chrome. X11 has no child
// windows across top-levels, so this does it by hand:
// - when the parent moves, each child moves by the same amount (keeping
//   the offset it had from the parent when it was added, or the one set);
// - when the parent is hidden, its shown children are hidden with it, and
//   shown again when the parent is shown again;
// - when the parent is shown or raised, its shown children are raised
//   above it.
// Children are not owned; a destroyed child or parent simply leaves the
// group. Main thread only.
class ChildWindowGroup final : public QObject {
    Q_OBJECT
public:
    explicit ChildWindowGroup(QWindow* parent, QObject* owner = nullptr);

    // Adds `child` at its present offset from the parent's top-left corner.
    void add(QWindow* child);
    // Adds `child` (if needed) and places it at `offset` from the parent.
    void setOffset(QWindow* child, const QPoint& offset);
    void remove(QWindow* child);
    bool contains(const QWindow* child) const;

    // Moves and raises the children to match the parent now.
    void follow();

private:
    struct Child {
        QPointer<QWindow> window;
        QPoint offset;
        // Hidden by us with the parent (shown again with it).
        bool hiddenWithParent = false;
    };
    Child* find(const QWindow* child);
    void parentVisibilityChanged(bool visible);

    QPointer<QWindow> m_parent;
    std::vector<Child> m_children;
};

} // namespace nuvaro::platform

#pragma once

#include "recorder/RecorderPanelModel.h"

#include <QEvent>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QWindow>
#include <QRectF>

#include <optional>

class QMenu;
class QWidget;
class QWindow;

namespace nuvaro::recorder {

// The recorder set-up panel's three pop-up menus (camera, microphone,
// more), built on the model without showing them, and where one pops up.
//
// Every item is enabled and checkable with an explicit state, carries its
// bundled icon, and acts on the model through a handler that does nothing
// once the model is gone. The menu is drawn dark whatever the desktop's
// scheme. Main thread only.
struct RecorderPanelMenus {
    // Camera: "No camera", then (after a separator, only with cameras) one
    // item per camera. Microphone: "No microphone", then one item per
    // microphone. More: "Screenshot", "Screenshot area", a separator, "My
    // Recordings and Screenshots", "Settings…" (each through the model's
    // hook, so the panel closes first).
    static QMenu* build(RecorderPanelModel::MenuKind kind, RecorderPanelModel& model, QWidget* parent = nullptr);

    // The symbol of each item's icon, by title; empty for a separator.
    static QString symbolFor(const QString& title, RecorderPanelModel::MenuKind kind);

    // A mouse press or release being dispatched: the window it went to and
    // where, in global (top-left) points.
    struct Click {
        QPointer<QWindow> window;
        QEvent::Type type = QEvent::None;
        Qt::MouseButton button = Qt::NoButton;
        QPoint globalPos;
    };

    // Where a menu anchored on `view` pops up, in global (top-left) points:
    // at a left press or release or a right press in the view's own window,
    // else 120 points left of the view's centre.
    static QPoint popUpPoint(const QWidget& view, const std::optional<Click>& click);
};

} // namespace nuvaro::recorder

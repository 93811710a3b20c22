/*
 * Builds the panel's camera, microphone and "more" menus and works out where one should pop up.
 * build() reads the model once for the items and their check marks, so an open menu does not
 * follow later changes. A chosen item writes back through the model's setters or calls one of the
 * model's callbacks. Nothing here shows the menu; the caller does that, with the point from
 * popUpPoint().
 */
#include "recorder/RecorderPanelMenus.h"

#include "platform/desktop/Symbols.h"

#include <QAction>
#include <QIcon>
#include <QMenu>
#include <QPalette>
#include <QPixmap>
#include <QWidget>

namespace nuvaro::recorder {
namespace {

using MenuKind = RecorderPanelModel::MenuKind;

const QColor kInk(235, 235, 245);

QIcon symbolIcon(const QString& symbol)
{
    // A symbol that gives no image leaves the item with its text alone.
    const QImage image = platform::symbolImage(symbol, 16, kInk, 2.0);
    return image.isNull() ? QIcon() : QIcon(QPixmap::fromImage(image));
}

// The menu's own dark palette, so it reads as part of the dark glass.
QPalette darkPalette(QPalette palette)
{
    const QColor base(40, 40, 44);
    const QColor text = kInk;
    // Both groups get the same colours, so the menu looks alike whether or not its window is
    // active.
    for (const auto group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Window, base);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::Button, base);
        palette.setColor(group, QPalette::WindowText, text);
        palette.setColor(group, QPalette::Text, text);
        palette.setColor(group, QPalette::ButtonText, text);
        palette.setColor(group, QPalette::Highlight, QColor(10, 132, 255));
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::Mid, QColor(255, 255, 255, 40));
    }
    palette.setColor(QPalette::Disabled, QPalette::Window, base);
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(255, 255, 255, 90));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 255, 255, 90));
    return palette;
}

QAction* addItem(QMenu* menu, const QString& title, const QString& symbol, bool on, std::function<void()> handler)
{
    // A device's name is shown as it is: an ampersand in it is no shortcut.
    auto* action = menu->addAction(symbolIcon(symbol), QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
    // Qt flips a checkable action's mark when it is triggered, but the choice itself lives in the
    // model, and the next build() reads it from there.
    action->setCheckable(true);
    action->setChecked(on);
    action->setEnabled(true);
    action->setIconVisibleInMenu(true);
    // Keeps the symbol's name readable from the action, since the icon holds only pixels.
    action->setData(symbol);
    // With the action as context, the connection and its handler go away together with the menu's
    // item.
    QObject::connect(action, &QAction::triggered, action, [handler = std::move(handler)] { handler(); });
    return action;
}

} // namespace

// Matches the exact title text, so a title changed in build() must change here too. An unknown
// title of the "more" menu gives an empty name, while any other device title gets the plain camera
// or microphone symbol.
QString RecorderPanelMenus::symbolFor(const QString& title, MenuKind kind)
{
    if (kind == MenuKind::camera)
        return title == QStringLiteral("No camera") ? QStringLiteral("video.slash") : QStringLiteral("video");
    if (kind == MenuKind::microphone)
        return title == QStringLiteral("No microphone") ? QStringLiteral("mic.slash") : QStringLiteral("mic");
    static const QHash<QString, QString> more = {
        {QStringLiteral("Screenshot"), QStringLiteral("camera.viewfinder")},
        {QStringLiteral("Screenshot area"), QStringLiteral("crop")},
        {QStringLiteral("My Recordings and Screenshots"), QStringLiteral("play.rectangle.on.rectangle")},
        {QStringLiteral("Settings\u2026"), QStringLiteral("gearshape")},
    };
    return more.value(title);
}

QMenu* RecorderPanelMenus::build(MenuKind kind, RecorderPanelModel& model, QWidget* parent)
{
    // The parent owns the menu; with a null parent the caller has to delete it.
    auto* menu = new QMenu(parent);
    menu->setPalette(darkPalette(menu->palette()));
    menu->setAutoFillBackground(true);
    menu->setToolTipsVisible(false);
    QPointer<RecorderPanelModel> weak(&model);
    // Each handler acts only while the model lives.
    auto on = [weak](auto act) {
        return [weak, act] {
            if (weak)
                act(*weak);
        };
    };
    switch (kind) {
    case MenuKind::camera: {
        const QString none = QStringLiteral("No camera");
        addItem(menu, none, symbolFor(none, kind), !model.cameraId(),
                on([](RecorderPanelModel& m) { m.setCameraId(std::nullopt); }));
        // The separator is added only when devices follow, so the menu does not end in a line.
        if (!model.cameras().empty())
            menu->addSeparator();
        for (const auto& device : model.cameras()) {
            // The handler takes its own copy of the id, because the model's device list may change
            // while the menu is open.
            const QString id = device.id;
            // If the chosen camera is not in the list, no row is marked, not even "No camera".
            addItem(menu, device.name, symbolFor(device.name, kind), model.cameraId() == id,
                    on([id](RecorderPanelModel& m) { m.setCameraId(id); }));
        }
        break;
    }
    case MenuKind::microphone: {
        const QString none = QStringLiteral("No microphone");
        addItem(menu, none, symbolFor(none, kind), !model.micOn(),
                on([](RecorderPanelModel& m) { m.setMic(false); }));
        if (!model.mics().empty())
            menu->addSeparator();
        for (const auto& device : model.mics()) {
            const QString id = device.id;
            // The microphone must also be on: when it is off only "No microphone" is marked,
            // whatever device id the model still holds.
            addItem(menu, device.name, symbolFor(device.name, kind), model.micOn() && model.micDeviceId() == id,
                    on([id](RecorderPanelModel& m) { m.selectMic(id); }));
        }
        break;
    }
    case MenuKind::more: {
        auto item = [&](const QString& title, std::function<void(RecorderPanelModel&)> act) {
            addItem(menu, title, symbolFor(title, kind), false, on(std::move(act)));
        };
        // The flag tells the two screenshot items apart: false here, true for an area. Like the
        // other callbacks of this menu, it is tested when the item is chosen, not when the menu is
        // built.
        item(QStringLiteral("Screenshot"), [](RecorderPanelModel& m) {
            if (m.onScreenshot)
                m.onScreenshot(false);
        });
        item(QStringLiteral("Screenshot area"), [](RecorderPanelModel& m) {
            if (m.onScreenshot)
                m.onScreenshot(true);
        });
        menu->addSeparator();
        item(QStringLiteral("My Recordings and Screenshots"), [](RecorderPanelModel& m) {
            if (m.onOpenLibrary)
                m.onOpenLibrary();
        });
        item(QStringLiteral("Settings\u2026"), [](RecorderPanelModel& m) {
            if (m.onOpenSettings)
                m.onOpenSettings();
        });
        break;
    }
    }
    return menu;
}

QPoint RecorderPanelMenus::popUpPoint(const QWidget& view, const std::optional<Click>& click)
{
    // The click's window is tested first because windowHandle() is null for a view without a
    // native window, and two nulls would otherwise count as a match.
    if (click && click->window && click->window == view.window()->windowHandle()) {
        const bool left = click->button == Qt::LeftButton &&
                          (click->type == QEvent::MouseButtonPress || click->type == QEvent::MouseButtonRelease);
        // A right click counts on its press only; its release falls through to the fixed point
        // below.
        const bool rightDown = click->button == Qt::RightButton && click->type == QEvent::MouseButtonPress;
        if (left || rightDown)
            return click->globalPos;
    }
    const QRect bounds = view.rect();
    // Centre of the view, 120 points to its left (y is symmetric, so the
    // view's top-left space gives the same point).
    const QPointF local(bounds.width() / 2.0 - 120, bounds.height() / 2.0);
    // A view of 300 by 40 gives the local point (30, 20); one narrower than 240 gives a point left
    // of its own edge.
    return view.mapToGlobal(local).toPoint();
}

} // namespace nuvaro::recorder

#pragma once

#include <QHash>
#include <QIcon>
#include <QKeySequence>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>

#include <functional>

class QAction;
class QMenu;
class QMenuBar;

namespace nuvaro::shell {

class AppDelegate;
class BrowserWindowController;

// The application's menus. One set of actions serves every web window; each
// window gets a menu bar built from them (Linux has no global menu), in the
// order application, File, Edit, View, Window. Ctrl stands for the design's
// Command key, F11 toggles full screen. Items whose subsystem is not part of
// this build (settings) are shown disabled. Main thread.
class AppMenus : public QObject {
    Q_OBJECT
public:
    // Item title -> symbol name of its icon (resources/icons/<symbol>.svg).
    static const QList<QPair<QString, QString>>& iconTable();
    // The bundled icon of `symbol`; null when there is none.
    static QIcon symbolIcon(const QString& symbol);
    // Gives every item of `menu` and its submenus without an icon the one of
    // its title in iconTable().
    static void applyMenuIcons(QMenu* menu);

    explicit AppMenus(AppDelegate* app);

    // Builds `window`'s menu bar.
    void install(BrowserWindowController* window);

    // The capture hub's part of the menus: `makeRecord` builds a window's
    // "Record" menu (placed after "File"), and "Settings…" runs
    // `showSettings`. Windows installed later get them; call before the
    // first window opens.
    void setCapture(std::function<QMenu*(QWidget* parent)> makeRecord, std::function<void()> showSettings);

    // The host's dock apps: `makeDockApps` builds a window's "Nuvaro Apps
    // in the Dock" submenu of the File menu. Windows installed later get
    // it; call before the first window opens. Host only.
    void setDockApps(std::function<QMenu*(QWidget* parent)> makeDockApps) { makeDockApps_ = std::move(makeDockApps); }

    // Spatial Mode's two View-menu items, host only: "Enter Spatial Mode"
    // (Alt+Shift+Space, the global hot key's own combination, shown) runs
    // `toggleSpatial`, the hand-gestures item (checkable; `handGesturesOn`
    // gives its tick now) runs `toggleHandGestures`. Until then both are
    // disabled; windows installed earlier show them too.
    void setSpatial(std::function<void()> toggleSpatial, std::function<void()> toggleHandGestures,
                    bool handGesturesOn);
    // The two items, which the wiring retitles and ticks.
    QAction* spatialItem() const { return action(spatialTitle()); }
    QAction* handGesturesItem() const { return action(handGesturesTitle()); }
    static QString spatialTitle() { return QStringLiteral("Enter Spatial Mode"); }
    static QString handGesturesTitle() { return QStringLiteral("Hand Gestures (Open Palm Toggles Spatial Mode)"); }
    // The shared action titled `title` (as shown, without mnemonics); null
    // when there is none.
    QAction* action(const QString& title) const { return actions_.value(title); }

private:
    QAction* add(const QString& title, const QKeySequence& key, std::function<void()> run);
    QMenu* menu(QMenuBar* bar, const QString& title, const QStringList& items);

    QPointer<AppDelegate> app_;
    std::function<QMenu*(QWidget*)> makeRecord_;
    std::function<QMenu*(QWidget*)> makeDockApps_;
    QHash<QString, QAction*> actions_;
};

} // namespace nuvaro::shell

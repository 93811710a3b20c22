/*
 * Builds one set of actions up front and assembles a menu bar from them for a window. The
 * constructor creates the actions through add(), which files them in a hash under their titles.
 * install() then names titles, and menu() looks them up, so the title strings must agree exactly
 * between the two places. Because windows share the same QAction objects, a change to enabled
 * state, tick or text shows in all the bars that hold the action. setCapture() and setSpatial()
 * fill in handlers for items that start out disabled, while the submenu factories are read during
 * install() and so must be set before it.
 */
#include "shell/AppMenus.h"

#include "shell/AppDelegate.h"
#include "shell/AppGlobals.h"
#include "shell/BrowserWindowController.h"

#include "platform/TerminationSignals.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace nuvaro::shell {
namespace {

// Marks a separator in the title lists given to menu(). It is compared before the lookup, so an
// action with this title could not be placed.
const QString kSeparator = QStringLiteral("-");

// Built from the label on each call and used as a lookup key as well as a text. The label must
// therefore be the same in the constructor and in install(), which is why the runner configuration
// has to be set before this class is created.
QString quitTitle() { return QStringLiteral("Quit ") + appDisplayName(); }
QString aboutTitle() { return QStringLiteral("About ") + appDisplayName(); }

} // namespace

// Keys are compared with an action's text character for character, including the single "…"
// character. The entries for About and Quit match only under the default label: a dock app
// labelled "Mail" has "Quit Mail", which is not found here.
const QList<QPair<QString, QString>>& AppMenus::iconTable()
{
    static const QList<QPair<QString, QString>> table{
        {QStringLiteral("About Nuvaro Desktop"), QStringLiteral("info.circle")},
        {QStringLiteral("Check for Updates…"), QStringLiteral("arrow.triangle.2.circlepath")},
        {QStringLiteral("Settings…"), QStringLiteral("gearshape")},
        {QStringLiteral("Services"), QStringLiteral("square.grid.2x2")},
        {QStringLiteral("Hide Nuvaro Desktop"), QStringLiteral("eye.slash")},
        {QStringLiteral("Hide Others"), QStringLiteral("rectangle.on.rectangle.slash")},
        {QStringLiteral("Show All"), QStringLiteral("rectangle.stack")},
        {QStringLiteral("Quit Nuvaro Desktop"), QStringLiteral("power")},
        {QStringLiteral("Show Main Window"), QStringLiteral("macwindow")},
        {QStringLiteral("Home"), QStringLiteral("house")},
        {QStringLiteral("Open in Browser"), QStringLiteral("safari")},
        {QStringLiteral("Copy Page Link"), QStringLiteral("link")},
        {QStringLiteral("Close Window"), QStringLiteral("xmark.square")},
        {QStringLiteral("Open Nuvaro Drive in File Manager"), QStringLiteral("externaldrive.connected.to.line.below")},
        {QStringLiteral("Nuvaro Drive Sync…"), QStringLiteral("arrow.triangle.2.circlepath.icloud")},
        {QStringLiteral("Get More Storage…"), QStringLiteral("plus.circle")},
        {QStringLiteral("Nuvaro Apps in the Dock"), QStringLiteral("dock.rectangle")},
        {QStringLiteral("Undo"), QStringLiteral("arrow.uturn.backward")},
        {QStringLiteral("Redo"), QStringLiteral("arrow.uturn.forward")},
        {QStringLiteral("Cut"), QStringLiteral("scissors")},
        {QStringLiteral("Copy"), QStringLiteral("doc.on.doc")},
        {QStringLiteral("Paste"), QStringLiteral("doc.on.clipboard")},
        {QStringLiteral("Select All"), QStringLiteral("checkmark.circle")},
        {QStringLiteral("Reload"), QStringLiteral("arrow.clockwise")},
        {QStringLiteral("Reload Ignoring Cache"), QStringLiteral("arrow.clockwise.circle")},
        {QStringLiteral("Back"), QStringLiteral("chevron.left")},
        {QStringLiteral("Forward"), QStringLiteral("chevron.right")},
        {QStringLiteral("Actual Size"), QStringLiteral("1.magnifyingglass")},
        {QStringLiteral("Zoom In"), QStringLiteral("plus.magnifyingglass")},
        {QStringLiteral("Zoom Out"), QStringLiteral("minus.magnifyingglass")},
        {QStringLiteral("Enter Full Screen"), QStringLiteral("arrow.up.left.and.arrow.down.right")},
        {QStringLiteral("Enter Spatial Mode"), QStringLiteral("visionpro")},
        {QStringLiteral("Hand Gestures (Open Palm Toggles Spatial Mode)"), QStringLiteral("hand.raised")},
        {QStringLiteral("Minimize"), QStringLiteral("minus.square")},
        {QStringLiteral("Zoom"), QStringLiteral("arrow.up.left.and.down.right.magnifyingglass")},
        {QStringLiteral("Bring All to Front"), QStringLiteral("square.stack.3d.up")},
    };
    return table;
}

// Turns a symbol into a resource path: "house" becomes ":/icons/house.svg".
QIcon AppMenus::symbolIcon(const QString& symbol)
{
    const QString path = QStringLiteral(":/icons/") + symbol + QStringLiteral(".svg");
    // A QIcon made from a file name does not count as null even when the file is missing. Testing
    // first gives callers a real null icon, which applyMenuIcons() still sees as unset.
    return QFile::exists(path) ? QIcon(path) : QIcon();
}

void AppMenus::applyMenuIcons(QMenu* menu)
{
    // Built on the first call and kept, so later calls cost one hash lookup per item. If a title
    // stood twice in the table, the later row would win.
    static const QHash<QString, QString> bySymbol = [] {
        QHash<QString, QString> map;
        for (const auto& row : iconTable())
            map.insert(row.first, row.second);
        return map;
    }();
    for (QAction* item : menu->actions()) {
        // Icons already set are kept. Shared actions thus get theirs when the first window is
        // installed, and an item whose text changes afterwards keeps the icon it has.
        if (item->icon().isNull()) {
            const auto found = bySymbol.constFind(item->text());
            if (found != bySymbol.constEnd())
                item->setIcon(symbolIcon(found.value()));
        }
        // Submenus are searched too, after the item that opens them has been given its own icon.
        if (item->menu())
            applyMenuIcons(item->menu());
    }
}

// Creates the actions before any window exists; placing them is left to install(). Handlers look
// up the delegate or the active window when they are triggered, so one action can serve whichever
// window is in front.
AppMenus::AppMenus(AppDelegate* app) : QObject(app), app_(app)
{
    QPointer<AppDelegate> d(app);
    // Wraps a delegate method without arguments as a handler. The guarded pointer is copied into
    // the handler, so a trigger after the delegate has gone does nothing.
    auto call = [d](void (AppDelegate::*method)()) {
        return [d, method] {
            if (d)
                (d.data()->*method)();
        };
    };
    // Application menu.
    add(aboutTitle(), {}, [] {
        QMessageBox box(QMessageBox::NoIcon, aboutTitle(),
                        appDisplayName() + QStringLiteral("\nVersion ") + QApplication::applicationVersion(),
                        QMessageBox::Ok, QApplication::activeWindow());
        box.setIconPixmap(symbolIcon(QStringLiteral("app-icon")).pixmap(64, 64));
        // Keeps a label containing characters such as "<" from being read as markup.
        box.setTextFormat(Qt::PlainText);
        box.exec();
    });
    add(QStringLiteral("Check for Updates…"), {}, call(&AppDelegate::checkForUpdates));
    // The empty handler makes add() disable the item; setCapture() connects and enables it later.
    add(QStringLiteral("Settings…"), QKeySequence(Qt::CTRL | Qt::Key_Comma), {});
    add(quitTitle(), QKeySequence(Qt::CTRL | Qt::Key_Q), [] { platform::quitApplication(); });
    // File.
    add(QStringLiteral("Show Main Window"), QKeySequence(Qt::CTRL | Qt::Key_N), call(&AppDelegate::newWindowOrShow));
    // Created in both modes, but install() places it only in a dock app's menu.
    add(QStringLiteral("Open Nuvaro Desktop"), QKeySequence(), call(&AppDelegate::openHostApp));
    add(QStringLiteral("Home"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H), call(&AppDelegate::goHome));
    add(QStringLiteral("Open in Browser"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O),
        call(&AppDelegate::openInBrowser));
    add(QStringLiteral("Copy Page Link"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C),
        call(&AppDelegate::copyPageLink));
    add(QStringLiteral("Open Nuvaro Drive in File Manager"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D),
        call(&AppDelegate::openDrive));
    add(QStringLiteral("Nuvaro Drive Sync…"), {}, call(&AppDelegate::showDriveStatus));
    add(QStringLiteral("Get More Storage…"), {}, call(&AppDelegate::openStoragePage));
    add(QStringLiteral("Close Window"), QKeySequence(Qt::CTRL | Qt::Key_W), [] {
        // The active window is null when another application has the focus, and then nothing
        // happens. close() is a request: a browser window set to hide on close hides itself
        // instead.
        if (QWidget* window = QApplication::activeWindow())
            window->close();
    });
    // Edit: the page's own editing commands.
    const QList<QPair<QString, QPair<QKeySequence, QWebEnginePage::WebAction>>> edits{
        {QStringLiteral("Undo"), {QKeySequence(Qt::CTRL | Qt::Key_Z), QWebEnginePage::Undo}},
        {QStringLiteral("Redo"), {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QWebEnginePage::Redo}},
        {QStringLiteral("Cut"), {QKeySequence(Qt::CTRL | Qt::Key_X), QWebEnginePage::Cut}},
        {QStringLiteral("Copy"), {QKeySequence(Qt::CTRL | Qt::Key_C), QWebEnginePage::Copy}},
        {QStringLiteral("Paste"), {QKeySequence(Qt::CTRL | Qt::Key_V), QWebEnginePage::Paste}},
        {QStringLiteral("Select All"), {QKeySequence(Qt::CTRL | Qt::Key_A), QWebEnginePage::SelectAll}},
    };
    for (const auto& edit : edits) {
        // Copied out so that the handler holds the value itself; the list it comes from ends with
        // the constructor.
        const QWebEnginePage::WebAction webAction = edit.second.second;
        add(edit.first, edit.second.first, [d, webAction] {
            if (QWebEngineView* view = d ? d->activeWebView() : nullptr)
                view->page()->triggerAction(webAction);
        });
    }
    // View.
    add(QStringLiteral("Reload"), QKeySequence(Qt::CTRL | Qt::Key_R), call(&AppDelegate::reloadPage));
    add(QStringLiteral("Reload Ignoring Cache"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R),
        call(&AppDelegate::hardReload));
    add(QStringLiteral("Back"), QKeySequence(Qt::CTRL | Qt::Key_BracketLeft), call(&AppDelegate::goBack));
    add(QStringLiteral("Forward"), QKeySequence(Qt::CTRL | Qt::Key_BracketRight), call(&AppDelegate::goForward));
    add(QStringLiteral("Actual Size"), QKeySequence(Qt::CTRL | Qt::Key_0), call(&AppDelegate::zoomReset));
    add(QStringLiteral("Zoom In"), QKeySequence(Qt::CTRL | Qt::Key_Equal), call(&AppDelegate::zoomIn));
    add(QStringLiteral("Zoom Out"), QKeySequence(Qt::CTRL | Qt::Key_Minus), call(&AppDelegate::zoomOut));
    add(QStringLiteral("Enter Full Screen"), QKeySequence(Qt::Key_F11), [] {
        // showNormal() also clears the maximized state, so a window that was maximized before full
        // screen comes back at its normal size.
        if (QWidget* window = QApplication::activeWindow())
            window->isFullScreen() ? window->showNormal() : window->showFullScreen();
    });
    // Spatial Mode (in the host's View menu only). Alt+Shift+Space is the
    // global hot key's: the item only shows it.
    QAction* spatial = add(spatialTitle(), {}, {});
    spatial->setShortcut(QKeySequence(Qt::ALT | Qt::SHIFT | Qt::Key_Space));
    // Replaces the window-wide context set by add(). With that one, the key press could trigger
    // the item as well as the global hot key, and two toggles would cancel out.
    spatial->setShortcutContext(Qt::WidgetShortcut);
    add(handGesturesTitle(), {}, {})->setCheckable(true);
    // Window.
    add(QStringLiteral("Minimize"), QKeySequence(Qt::CTRL | Qt::Key_M), [] {
        if (QWidget* window = QApplication::activeWindow())
            window->showMinimized();
    });
    add(QStringLiteral("Zoom"), {}, [] {
        if (QWidget* window = QApplication::activeWindow())
            window->isMaximized() ? window->showNormal() : window->showMaximized();
    });
    add(QStringLiteral("Bring All to Front"), {}, [d] {
        if (!d)
            return;
        // Raised in list order, so the last visible window ends on top. Hidden windows stay
        // hidden.
        for (BrowserWindowController* window : d->windows()) {
            if (window->isVisible())
                window->raise();
        }
    });
    // Their titles carry the dock app's name in a dock app.
    action(aboutTitle())->setIcon(symbolIcon(QStringLiteral("info.circle")));
    action(quitTitle())->setIcon(symbolIcon(QStringLiteral("power")));
    // Zoom In also answers Ctrl++ (Ctrl+Shift+= on most layouts).
    if (QAction* zoomIn = action(QStringLiteral("Zoom In")))
        zoomIn->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Equal), QKeySequence(Qt::CTRL | Qt::Key_Plus)});
}

// Creates an action owned by this object and files it under its title. The key stays the original
// title even if the text is changed later, which is how spatialItem() still finds an item that has
// been retitled. Titles must be unique: a second one would replace the first in the hash.
QAction* AppMenus::add(const QString& title, const QKeySequence& key, std::function<void()> run)
{
    auto* item = new QAction(title, this);
    if (!key.isEmpty())
        item->setShortcut(key);
    // Active in whichever web window is in front.
    item->setShortcutContext(Qt::WindowShortcut);
    // Calling an empty std::function throws, so an action without a handler is disabled and left
    // unconnected.
    if (run)
        connect(item, &QAction::triggered, this, [run = std::move(run)] { run(); });
    else
        item->setEnabled(false); // its subsystem is not part of this build
    actions_.insert(title, item);
    return item;
}

// Adds a menu to the bar from a list of titles. A title with no action is skipped silently, so a
// misspelt one shows up as a missing item. Adding an action does not change its owner.
QMenu* AppMenus::menu(QMenuBar* bar, const QString& title, const QStringList& items)
{
    QMenu* built = bar->addMenu(title);
    for (const QString& item : items) {
        if (item == kSeparator)
            built->addSeparator();
        else if (QAction* shared = action(item))
            built->addAction(shared);
    }
    return built;
}

// Stores the factory for later install() calls, but connects Settings at once. Call it once: a
// second call would add another connection, and a click would run both handlers.
void AppMenus::setCapture(std::function<QMenu*(QWidget*)> makeRecord, std::function<void()> showSettings)
{
    makeRecord_ = std::move(makeRecord);
    // Without a handler, the item stays disabled.
    if (QAction* settings = action(QStringLiteral("Settings…")); settings && showSettings) {
        connect(settings, &QAction::triggered, this, [showSettings = std::move(showSettings)] { showSettings(); });
        settings->setEnabled(true);
    }
}

// Connects both items or neither. The callbacks are run without a test, so they must not be empty,
// and a second call would add a second set of connections.
void AppMenus::setSpatial(std::function<void()> toggleSpatial, std::function<void()> toggleHandGestures,
                          bool handGesturesOn)
{
    QAction* spatial = spatialItem();
    QAction* gestures = handGesturesItem();
    if (!spatial || !gestures)
        return;
    connect(spatial, &QAction::triggered, this, [run = std::move(toggleSpatial)] { run(); });
    // The wiring sets the tick itself, so a click only asks.
    connect(gestures, &QAction::triggered, this, [run = std::move(toggleHandGestures)] { run(); });
    // setChecked() emits toggled, not triggered, so setting the first tick does not run the
    // callback.
    gestures->setChecked(handGesturesOn);
    spatial->setEnabled(true);
    gestures->setEnabled(true);
}

// Fills the window's bar from the shared actions, in display order, since menus are appended as
// they are made.
void AppMenus::install(BrowserWindowController* window)
{
    QMenuBar* bar = window->menuBar();
    // Clearing leaves the shared actions alive, as this object owns them.
    bar->clear();
    const bool runner = runnerConfig() != nullptr;
    const QString sep = kSeparator;
    if (runner) {
        menu(bar, appDisplayName(), {aboutTitle(), QStringLiteral("Open Nuvaro Desktop"), sep, quitTitle()});
        menu(bar, QStringLiteral("File"),
             {QStringLiteral("Show Main Window"), sep, QStringLiteral("Open in Browser"),
              QStringLiteral("Copy Page Link"), sep, QStringLiteral("Close Window")});
    } else {
        menu(bar, appDisplayName(),
             {aboutTitle(), QStringLiteral("Check for Updates…"), sep, QStringLiteral("Settings…"), sep, quitTitle()});
        QMenu* file = menu(bar, QStringLiteral("File"),
                           {QStringLiteral("Show Main Window"), QStringLiteral("Home"), sep,
                            QStringLiteral("Open in Browser"), QStringLiteral("Copy Page Link"), sep,
                            QStringLiteral("Open Nuvaro Drive in File Manager"), QStringLiteral("Nuvaro Drive Sync…"),
                            QStringLiteral("Get More Storage…"), sep, QStringLiteral("Close Window")});
        // An unset factory or a null result leaves the submenu out. The File list above has 11
        // entries, so size - 2 is index 9, the last separator, and the submenu lands right after
        // "Get More Storage…".
        if (QMenu* dockApps = makeDockApps_ ? makeDockApps_(file) : nullptr) {
            // Before the separator of "Close Window".
            QAction* before = file->actions().value(file->actions().size() - 2);
            QAction* item = file->insertMenu(before, dockApps);
            // Overrides the title the factory gave, so that the icon lookup below finds this one.
            item->setText(QStringLiteral("Nuvaro Apps in the Dock"));
        }
        // Runs before Edit is added, which is what puts this menu right after File.
        if (QMenu* record = makeRecord_ ? makeRecord_(bar) : nullptr)
            bar->addMenu(record);
    }
    menu(bar, QStringLiteral("Edit"),
         {QStringLiteral("Undo"), QStringLiteral("Redo"), sep, QStringLiteral("Cut"), QStringLiteral("Copy"),
          QStringLiteral("Paste"), QStringLiteral("Select All")});
    QMenu* view = menu(bar, QStringLiteral("View"),
                       {QStringLiteral("Reload"), QStringLiteral("Reload Ignoring Cache"), sep,
                        QStringLiteral("Back"), QStringLiteral("Forward"), sep, QStringLiteral("Actual Size"),
                        QStringLiteral("Zoom In"), QStringLiteral("Zoom Out"), sep,
                        QStringLiteral("Enter Full Screen")});
    // These two may still be disabled here; setSpatial() enables the same objects later, so bars
    // already built follow.
    if (!runner) {
        view->addSeparator();
        view->addAction(spatialItem());
        view->addAction(handGesturesItem());
    }
    menu(bar, QStringLiteral("Window"),
         {QStringLiteral("Minimize"), QStringLiteral("Zoom"), sep, QStringLiteral("Bring All to Front")});
    // Comes last so that the submenus and menus from the factories are covered too. The bar's own
    // top-level entries get no icons.
    for (QAction* item : bar->actions()) {
        if (item->menu())
            applyMenuIcons(item->menu());
    }
}

} // namespace nuvaro::shell

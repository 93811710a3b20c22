/*
 * Shows the recording state in the desktop panel and offers the capture menu there. setVisible()
 * picks a host, a StatusNotifierItem where a watcher runs and else a tray icon, and m_host then
 * decides whether the item counts as visible. apply() turns the flag and time into title, image
 * and tooltip for that host, while rebuildMenu() replaces the Qt menu and hands it over. For a
 * StatusNotifierItem the menu is copied into plain entries, and an event filter schedules a new
 * copy when its actions change. Clicks leave their position in m_lastClick, which button() uses as
 * an anchor.
 */
#include "recording/CaptureStatusItem.h"

#include "recording/RecorderLog.h"

#include "platform/desktop/StatusNotifierItem.h"
#include "platform/desktop/Symbols.h"

#include <QActionGroup>
#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMenu>
#include <QPalette>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <algorithm>

namespace nuvaro::recording {

namespace {

// Symbols are drawn at twice their size, so that panels on high-density
// screens scale them down rather than up.
constexpr qreal kSymbolRatio = 2.0;
// The widest text the item shows in practice, for panels that reserve room.
const QString kLabelGuide = QStringLiteral(" 00:00");

// Read from the palette at each call, so a symbol gets the theme's colour at the moment it is
// drawn; images drawn earlier keep theirs.
QColor inkColour()
{
    return QGuiApplication::palette().color(QPalette::WindowText);
}

QImage symbol(const QString& name, const QColor& ink, int size = CaptureStatusItem::kSymbolSize)
{
    return platform::symbolImage(name, size, ink, kSymbolRatio);
}

QString itemId()
{
    const QString name = QCoreApplication::applicationName();
    return (name.isEmpty() ? QStringLiteral("nuvaro") : name) + QStringLiteral("-capture");
}

// Deeper submenus are left out: a menu that holds itself would never end.
constexpr int kMaxMenuDepth = 8;

// The panel's form of a Qt menu, with each entry calling back into it.
std::vector<platform::MenuEntry> entriesOf(QMenu* menu, int depth = 0)
{
    std::vector<platform::MenuEntry> entries;
    for (QAction* action : menu->actions()) {
        platform::MenuEntry entry;
        entry.separator = action->isSeparator();
        entry.label = action->text();
        entry.enabled = action->isEnabled();
        entry.visible = action->isVisible();
        if (action->isCheckable()) {
            const QActionGroup* group = action->actionGroup();
            entry.toggle = group && group->isExclusive() ? platform::MenuEntry::Toggle::Radio
                                                         : platform::MenuEntry::Toggle::Checkmark;
            entry.checked = action->isChecked();
        }
        if (!action->icon().isNull() && action->isIconVisibleInMenu())
            entry.icon = action->icon().pixmap(QSize(16, 16), kSymbolRatio).toImage();
        if (QMenu* submenu = action->menu<QMenu*>()) {
            entry.submenu = true;
            // Menus at depths 0 to 8 are exported. A submenu below that still appears as a submenu
            // entry, but with no children.
            if (depth < kMaxMenuDepth)
                entry.children = entriesOf(submenu, depth + 1);
            // The exported entries hold copies of these callbacks and can outlive the Qt objects,
            // so each callback checks a QPointer before it touches the menu or action.
            QPointer<QMenu> guard(submenu);
            // The panel draws the submenu, so Qt never shows it itself. Emitting the signal by
            // hand lets code that fills the menu on aboutToShow still run.
            entry.opened = [guard] {
                if (guard)
                    Q_EMIT guard->aboutToShow();
            };
            entry.closed = [guard] {
                if (guard)
                    Q_EMIT guard->aboutToHide();
            };
        } else if (!entry.separator) {
            QPointer<QAction> guard(action);
            entry.activate = [guard] {
                if (guard)
                    guard->trigger();
            };
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Goes as deep as entriesOf() does, so a change in an exported menu is noticed. Calling it again
// on a watched menu is harmless: Qt moves an installed filter rather than adding it twice.
void watchMenu(QMenu* menu, QObject* filter, int depth = 0)
{
    menu->installEventFilter(filter);
    if (depth >= kMaxMenuDepth)
        return;
    for (QAction* action : menu->actions()) {
        if (QMenu* submenu = action->menu<QMenu*>())
            watchMenu(submenu, filter, depth + 1);
    }
}

} // namespace

CaptureStatusItem::CaptureStatusItem(QDBusConnection bus, QObject* parent) : QObject(parent), m_bus(std::move(bus))
{
    // Gives title, image and description their idle values before any host exists; the accessors
    // work while hidden, and showInTray() finds an image to set.
    apply(0);
}

CaptureStatusItem::~CaptureStatusItem()
{
    setVisible(false);
}

QString CaptureStatusItem::elapsedTitle(int seconds)
{
    const int s = std::max(0, seconds);
    return QString::asprintf(" %02d:%02d", s / 60, s % 60);
}

void CaptureStatusItem::setVisible(bool visible)
{
    if (visible == isVisible())
        return;
    if (!visible) {
        // The hosts go before the menu because the tray icon keeps a pointer to it without owning
        // it. An export still waiting on its timer then finds no m_item and does nothing.
        m_item.reset();
        m_tray.reset();
        m_host = Host::None;
        delete m_menu.data();
        m_lastClick.reset();
        return;
    }
    showOnHost();
    if (m_host == Host::None)
        return;
    // Passing the stored flag means no change is seen, so this only applies the look, starting
    // from 0 s; the menu is built once, by the next call.
    setRecording(m_recording, 0);
    rebuildMenu();
}

void CaptureStatusItem::showOnHost()
{
    if (platform::StatusNotifierItem::watcherPresent(m_bus)) {
        auto item = std::make_unique<platform::StatusNotifierItem>(itemId(), m_bus);
        item->setTitle(QGuiApplication::applicationDisplayName());
        connect(item.get(), &platform::StatusNotifierItem::clicked, this,
                [this](const QPoint& position) { m_lastClick = position; });
        connect(item.get(), &platform::StatusNotifierItem::registrationFailed, this, [this](const QString& error) {
            recorderLog(QStringLiteral("The panel refused the status item (%1); using the tray instead").arg(error));
            // Not inside the item's own signal.
            QTimer::singleShot(0, this, [this] {
                // Null when the item was hidden in the meantime, or when show() failed and
                // showOnHost() has already gone to the tray.
                if (!m_item)
                    return;
                m_item.reset();
                // If the tray is not available either, the host stays None and the item counts as
                // hidden.
                m_host = Host::None;
                showInTray();
                // The new tray icon has only its image so far. This adds the tooltip with the time
                // last reported, and rebuildMenu() attaches a context menu.
                apply(m_elapsed);
                rebuildMenu();
            });
        });
        // The item becomes a member only after show() succeeds; otherwise it is destroyed at the
        // end of this block and the tray takes over.
        if (item->show()) {
            m_item = std::move(item);
            m_host = Host::StatusNotifier;
            return;
        }
    }
    showInTray();
}

void CaptureStatusItem::showInTray()
{
    // On X11 also when no tray runs yet: the icon docks when one starts.
    // Elsewhere (another platform plug-in) only where a tray is offered.
    if (QGuiApplication::platformName() != QLatin1String("xcb") && !QSystemTrayIcon::isSystemTrayAvailable())
        return;
    m_tray = std::make_unique<QSystemTrayIcon>();
    connect(m_tray.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::Context)
            return;
        // Kept as the anchor for the recorder panel, for trays that report no geometry of their
        // own.
        m_lastClick = QCursor::pos();
        // A click opens the menu, as the context menu of a tray icon only
        // opens on a right click.
        if (reason == QSystemTrayIcon::Trigger && m_menu)
            m_menu->popup(QCursor::pos());
    });
    m_tray->setIcon(QIcon(QPixmap::fromImage(m_image)));
    m_tray->show();
    m_host = Host::Tray;
}

void CaptureStatusItem::setRecording(bool recording, int elapsedSeconds)
{
    // Compared before the flag is overwritten. A tick during a recording leaves the menu alone, so
    // a menu the user has open is not deleted every second.
    const bool changed = recording != m_recording;
    m_recording = recording;
    m_elapsed = elapsedSeconds;
    if (!isVisible())
        return;
    apply(elapsedSeconds);
    if (changed)
        rebuildMenu();
}

void CaptureStatusItem::apply(int elapsedSeconds)
{
    if (!m_recording) {
        m_title.clear();
        m_description = m_labels.menuRecord;
        m_image = m_idleImage.isNull() ? symbol(QStringLiteral("record.circle"), inkColour()) : m_idleImage;
        m_template = true;
    } else {
        m_title = elapsedTitle(elapsedSeconds);
        m_description = m_labels.menuStop;
        m_image = symbol(QStringLiteral("record.circle.fill"), recordingRed());
        m_template = false;
    }
    // The title's leading space only sets it off from the icon, so it is dropped here. At 75 s the
    // title " 01:15" gives the time "01:15" and a tooltip ending in " · 01:15"; while idle the
    // time is empty and the tooltip is the description alone.
    const QString time = m_title.trimmed();
    m_toolTip = time.isEmpty() ? m_description : m_description + QStringLiteral(" · ") + time;
    if (m_item) {
        m_item->setIcon(m_image);
        // The guide goes along only while recording, so an idle item doesn't ask the panel to
        // reserve room for a time.
        m_item->setLabel(m_title, m_recording ? kLabelGuide : QString());
        m_item->setToolTip(m_description, time);
    }
    if (m_tray) {
        m_tray->setIcon(QIcon(QPixmap::fromImage(m_image)));
        m_tray->setToolTip(m_toolTip);
    }
}

void CaptureStatusItem::setIdleImage(const QImage& image)
{
    m_idleImage = image;
    if (isVisible())
        apply(0);
}

void CaptureStatusItem::setMenuProvider(MenuProvider provider)
{
    m_menuProvider = std::move(provider);
    rebuildMenu();
}

void CaptureStatusItem::update(const overlays::CaptureLabels& labels)
{
    m_labels = labels;
    rebuildMenu();
}

void CaptureStatusItem::rebuildMenu()
{
    if (!isVisible())
        return;
    // The menu has no parent and the QPointer doesn't own it, so it must be deleted here. The
    // pointer turns null by itself, and callbacks still holding the old menu see that too.
    delete m_menu.data();
    m_menu = m_menuProvider ? m_menuProvider(m_recording) : builtInMenu();
    // A provider may return null; an empty menu stands in, so the code below has one to hand out.
    if (!m_menu)
        m_menu = new QMenu();
    if (m_tray)
        m_tray->setContextMenu(m_menu);
    // Only the StatusNotifierItem needs the copied entries and the filter that keeps them current;
    // the tray shows the Qt menu itself.
    if (m_item) {
        watchMenu(m_menu, this);
        exportMenu();
    }
}

QMenu* CaptureStatusItem::builtInMenu()
{
    struct Entry {
        QString title;
        QString action;
        QString symbol;
    };
    const std::vector<Entry> entries = {
        m_recording ? Entry{m_labels.menuStop, QStringLiteral("stopRecording"), QStringLiteral("stop.circle")}
                    : Entry{m_labels.menuRecord, QStringLiteral("record"), QStringLiteral("record.circle")},
        {m_labels.menuCaptureScreen, QStringLiteral("captureScreen"), QStringLiteral("camera.viewfinder")},
        {m_labels.menuCaptureArea, QStringLiteral("captureArea"), QStringLiteral("crop")},
        {QString(), QString(), QString()},
        {m_labels.menuOpenApp, QStringLiteral("openApp"), QString()},
    };
    auto* menu = new QMenu();
    for (const Entry& entry : entries) {
        // An empty action name marks the separator.
        if (entry.action.isEmpty()) {
            menu->addSeparator();
            continue;
        }
        // The title stays literal: a '&' in a label is no mnemonic.
        QAction* action = menu->addAction(QString(entry.title).replace(QLatin1Char('&'), QStringLiteral("&&")));
        action->setData(entry.action);
        if (!entry.symbol.isEmpty())
            action->setIcon(QIcon(QPixmap::fromImage(symbol(entry.symbol, inkColour(), 16))));
        connect(action, &QAction::triggered, this, [this, name = entry.action] { selected(name); });
    }
    return menu;
}

void CaptureStatusItem::selected(const QString& action)
{
    if (m_onAction && !m_menuProvider)
        m_onAction(action);
}

void CaptureStatusItem::exportMenu()
{
    // Any export satisfies a scheduled one: with the flag cleared, the waiting timer finds nothing
    // to do.
    m_exportPending = false;
    if (!m_item || !m_menu)
        return;
    QPointer<QMenu> menu = m_menu;
    m_item->menu().setMenu(
        entriesOf(m_menu),
        [this, menu] {
            // The panel opened the menu and gives no position here, so the pointer's place stands
            // in for the click.
            m_lastClick = QCursor::pos();
            if (menu)
                Q_EMIT menu->aboutToShow();
        },
        [menu] {
            if (menu)
                Q_EMIT menu->aboutToHide();
        });
}

void CaptureStatusItem::scheduleExport()
{
    if (m_exportPending)
        return;
    m_exportPending = true;
    // One new layout for a burst of changes (a refill changes every entry).
    QTimer::singleShot(0, this, [this] {
        if (m_exportPending)
            exportMenu();
    });
}

bool CaptureStatusItem::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::ActionAdded:
    case QEvent::ActionChanged:
    case QEvent::ActionRemoved:
        // Without an exported menu there is no copy to bring up to date.
        if (m_item && m_menu) {
            if (event->type() == QEvent::ActionAdded) {
                // A submenu added later is watched too.
                watchMenu(m_menu, this);
            }
            scheduleExport();
        }
        break;
    default:
        break;
    }
    // The base class returns false, so the menu still handles the event itself.
    return QObject::eventFilter(watched, event);
}

std::optional<QRect> CaptureStatusItem::button() const
{
    if (!isVisible())
        return std::nullopt;
    std::optional<QRect> tray;
    // A tray icon that has not docked can report an empty rectangle, which would be useless as an
    // anchor; the last click is used then.
    if (m_tray && m_tray->geometry().isValid() && !m_tray->geometry().isEmpty())
        tray = m_tray->geometry();
    return anchorFor(tray, m_lastClick);
}

QRect CaptureStatusItem::anchorIn(const std::optional<QRect>& trayGeometry, const std::optional<QPoint>& click,
                                  const QPoint& pointer, const std::vector<std::pair<QRect, QRect>>& screens)
{
    if (trayGeometry)
        return *trayGeometry;
    // A click off every screen (a panel reporting nonsense) anchors
    // nothing: the panel would open where nobody sees it.
    const auto holdsClick = [&click](const std::pair<QRect, QRect>& screen) { return screen.first.contains(*click); };
    // The test for a click comes first because holdsClick dereferences it. With no screens known,
    // the click is accepted unchecked.
    const bool clickOnScreen =
        click && (screens.empty() || std::any_of(screens.begin(), screens.end(), holdsClick));
    if (clickOnScreen)
        return QRect(*click, QSize(1, 1));
    if (screens.empty())
        return QRect(pointer, QSize(1, 1));
    // The first screen is the fallback, which is why anchorFor() puts the primary one in front.
    const std::pair<QRect, QRect>* chosen = &screens.front();
    for (const auto& screen : screens) {
        if (screen.first.contains(pointer)) {
            chosen = &screen;
            break;
        }
    }
    const QRect& available = chosen->second;
    // The last pixel column inside the area: an available area at (0, 30) of 1920 × 1050 gives the
    // point (1919, 30), below a 30-pixel top panel.
    return QRect(QPoint(available.x() + available.width() - 1, available.y()), QSize(1, 1));
}

QRect CaptureStatusItem::anchorFor(const std::optional<QRect>& trayGeometry, const std::optional<QPoint>& click)
{
    std::vector<std::pair<QRect, QRect>> screens;
    QList<QScreen*> list = QGuiApplication::screens();
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        list.removeAll(primary);
        list.prepend(primary);
    }
    for (const QScreen* screen : list)
        screens.emplace_back(screen->geometry(), screen->availableGeometry());
    return anchorIn(trayGeometry, click, QCursor::pos(), screens);
}

} // namespace nuvaro::recording

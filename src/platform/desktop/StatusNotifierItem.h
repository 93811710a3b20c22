#pragma once

#include "platform/desktop/DBusMenu.h"

#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QString>

#include <memory>

class QDBusServiceWatcher;

namespace nuvaro::platform {

class StatusNotifierItemAdaptor;

// An icon in the panel with a text beside it, as the StatusNotifierItem
// protocol (org.kde.StatusNotifierItem) puts one there: a name of its own
// on the bus ("org.kde.StatusNotifierItem-<pid>-<n>"), the item object at
// /StatusNotifierItem and its menu (com.canonical.dbusmenu) at /MenuBar,
// registered with the panel's org.kde.StatusNotifierWatcher. The text goes
// in the XAyatanaLabel property, which panels that show labels display.
//
// The item is a menu (ItemIsMenu): the panel opens the menu on a click.
// When the watcher comes back (a panel restarting), a shown item registers
// itself again. Main thread only.
class StatusNotifierItem final : public QObject {
    Q_OBJECT
public:
    static const QString kWatcherService;
    static const QString kItemPath;
    static const QString kMenuPath;

    // `id` is the item's stable id (the Id property).
    explicit StatusNotifierItem(QString id, QDBusConnection bus = QDBusConnection::sessionBus(),
                                QObject* parent = nullptr);
    ~StatusNotifierItem() override;

    // Whether a StatusNotifierWatcher owns its name on `bus` now.
    static bool watcherPresent(const QDBusConnection& bus);

    // Puts the item and its menu on the bus and registers it with the
    // watcher (without waiting for its answer; see registrationFailed()).
    // False, with nothing left on the bus, when there is no watcher or the
    // bus refused the name or the objects. True when shown already.
    bool show();
    // Takes the item off the bus: its name goes, which tells the watcher.
    void hide();
    bool isShown() const { return m_shown; }
    // The item's bus name (also while hidden).
    const QString& serviceName() const { return m_service; }

    DBusMenuExporter& menu() { return *m_menu; }

    // ARGB pixmaps on the bus; a null image shows no icon.
    void setIcon(const QImage& icon);
    void setTitle(const QString& title);
    // The text beside the icon, and the longest text it will hold (panels
    // reserve that much room).
    void setLabel(const QString& label, const QString& guide);
    void setToolTip(const QString& title, const QString& text);

    const QImage& icon() const { return m_icon; }
    const QString& title() const { return m_title; }
    const QString& label() const { return m_label; }
    const QString& labelGuide() const { return m_labelGuide; }
    const QString& toolTipTitle() const { return m_toolTipTitle; }
    const QString& toolTipText() const { return m_toolTipText; }
    const QString& id() const { return m_id; }

Q_SIGNALS:
    // The panel reported a click on the icon (Activate, SecondaryActivate or
    // ContextMenu) at `position`, global X coordinates as the panel gives them.
    void clicked(const QPoint& position);
    // The watcher refused the item, or did not answer; it is on the bus
    // but no panel shows it.
    void registrationFailed(const QString& error);

private:
    friend class StatusNotifierItemAdaptor;
    void registerWithWatcher();

    QString m_id;
    QDBusConnection m_bus;
    QString m_service;
    StatusNotifierItemAdaptor* m_adaptor = nullptr;
    std::unique_ptr<DBusMenuExporter> m_menu;
    std::unique_ptr<QDBusServiceWatcher> m_watcher;
    bool m_shown = false;
    QImage m_icon;
    QString m_title;
    QString m_label;
    QString m_labelGuide;
    QString m_toolTipTitle;
    QString m_toolTipText;
};

} // namespace nuvaro::platform

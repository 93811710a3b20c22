#pragma once

#include <QDBusConnection>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace nuvaro::platform {

// One entry of a menu handed to a panel: a command, a separator or a
// submenu. Widget-free, so that the menu's owner can describe its menu in
// whatever toolkit it builds it with.
struct MenuEntry {
    enum class Toggle { None, Checkmark, Radio };

    // The title; a '&' marks the mnemonic as in Qt ("&&" is a plain '&').
    QString label;
    QImage icon;
    bool enabled = true;
    bool visible = true;
    bool separator = false;
    Toggle toggle = Toggle::None;
    bool checked = false;
    // A submenu: `submenu` true, its entries in `children`.
    bool submenu = false;
    std::vector<MenuEntry> children;
    // The user chose the entry.
    std::function<void()> activate;
    // A submenu is about to open, or closed.
    std::function<void()> opened;
    std::function<void()> closed;
};

class DBusMenuAdaptor;

// A menu exported on the bus as com.canonical.dbusmenu (version 3), the
// way StatusNotifierItem hosts read the menus of their items: the panel
// fetches the layout, shows it itself and sends back clicks and
// open/close events, which run the entries' callbacks on the next turn of
// the event loop (never inside the bus call).
//
// Every setMenu() is a new layout revision (announced by LayoutUpdated);
// its entries get fresh ids, so a click on an entry of an older layout
// reaches nothing. Main thread only.
class DBusMenuExporter final : public QObject {
    Q_OBJECT
public:
    DBusMenuExporter(QDBusConnection bus, QString objectPath, QObject* parent = nullptr);
    ~DBusMenuExporter() override;

    // Puts the menu object on the bus; false when the path is taken.
    bool publish();
    // Takes it off again (also done by the destructor).
    void withdraw();

    const QString& objectPath() const { return m_path; }

    // Replaces the whole menu. `rootOpened` and `rootClosed` run when the
    // panel opens and closes the menu itself.
    void setMenu(std::vector<MenuEntry> entries, std::function<void()> rootOpened = {},
                 std::function<void()> rootClosed = {});
    // The current layout's revision: 1 for the first menu, then one more
    // for every setMenu().
    std::uint32_t revision() const { return m_revision; }

    // The D-Bus mnemonic form of a Qt title ("&Open" -> "_Open", "a_b" -> "a__b").
    static QString dbusLabel(const QString& qtLabel);

private:
    friend class DBusMenuAdaptor;
    struct Node {
        MenuEntry entry;
        std::vector<std::int32_t> children;
    };
    std::int32_t add(MenuEntry entry);
    const Node* node(std::int32_t id) const;
    void event(std::int32_t id, const QString& eventId);

    QDBusConnection m_bus;
    QString m_path;
    DBusMenuAdaptor* m_adaptor = nullptr;
    bool m_published = false;
    std::uint32_t m_revision = 0;
    std::int32_t m_nextId = 1;
    std::map<std::int32_t, Node> m_nodes;
    // The submenus (0: the menu itself) the panel has open.
    QSet<std::int32_t> m_open;
};

} // namespace nuvaro::platform

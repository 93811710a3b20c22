#pragma once

#include <QDBusArgument>
#include <QDBusVariant>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The wire types of status items (org.kde.StatusNotifierItem) and of their
// menus (com.canonical.dbusmenu), shared by the exporters and by whoever
// reads them (a panel, a test).
namespace nuvaro::platform::sni {

// (iiay): width, height and ARGB32 pixels in network byte order.
struct IconPixmap {
    int width = 0;
    int height = 0;
    QByteArray bytes;
};

// (sa(iiay)ss): icon name, icon pixmaps, title, text.
struct ToolTip {
    QString iconName;
    QList<IconPixmap> icons;
    QString title;
    QString text;
};

QDBusArgument& operator<<(QDBusArgument& arg, const IconPixmap& icon);
const QDBusArgument& operator>>(const QDBusArgument& arg, IconPixmap& icon);
QDBusArgument& operator<<(QDBusArgument& arg, const ToolTip& tip);
const QDBusArgument& operator>>(const QDBusArgument& arg, ToolTip& tip);

} // namespace nuvaro::platform::sni

namespace nuvaro::platform::dbusmenu {

// (ia{sv}av): an item, its properties and its children (each a variant
// holding a LayoutItem).
struct LayoutItem {
    int id = 0;
    QVariantMap properties;
    QList<LayoutItem> children;
};

// (ia{sv})
struct ItemProperties {
    int id = 0;
    QVariantMap properties;
};

// (ias)
struct ItemPropertyNames {
    int id = 0;
    QStringList names;
};

// (isvu)
struct Event {
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};

// Registers these types (the status item's too) with Qt's D-Bus type
// system; idempotent.
void registerTypes();

QDBusArgument& operator<<(QDBusArgument& arg, const LayoutItem& item);
const QDBusArgument& operator>>(const QDBusArgument& arg, LayoutItem& item);
QDBusArgument& operator<<(QDBusArgument& arg, const ItemProperties& item);
const QDBusArgument& operator>>(const QDBusArgument& arg, ItemProperties& item);
QDBusArgument& operator<<(QDBusArgument& arg, const ItemPropertyNames& item);
const QDBusArgument& operator>>(const QDBusArgument& arg, ItemPropertyNames& item);
QDBusArgument& operator<<(QDBusArgument& arg, const Event& event);
const QDBusArgument& operator>>(const QDBusArgument& arg, Event& event);

} // namespace nuvaro::platform::dbusmenu

Q_DECLARE_METATYPE(nuvaro::platform::sni::IconPixmap)
Q_DECLARE_METATYPE(nuvaro::platform::sni::ToolTip)
Q_DECLARE_METATYPE(nuvaro::platform::dbusmenu::LayoutItem)
Q_DECLARE_METATYPE(nuvaro::platform::dbusmenu::ItemProperties)
Q_DECLARE_METATYPE(nuvaro::platform::dbusmenu::ItemPropertyNames)
Q_DECLARE_METATYPE(nuvaro::platform::dbusmenu::Event)

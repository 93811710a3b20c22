/*
 * Converts the tray icon and menu structs to and from their D-Bus form and registers them with
 * QtDBus. The operators come in pairs, and the order of fields in a pair is the wire format, so
 * writer and reader must change together. Menu items nest: each child travels inside a variant and
 * is unpacked by the same operator that reads its parent. registerTypes() must run before QtDBus
 * can marshal these types as values of their own.
 */
#include "platform/desktop/StatusBusTypes.h"

#include <QDBusMetaType>

namespace nuvaro::platform::sni {

QDBusArgument& operator<<(QDBusArgument& arg, const IconPixmap& icon)
{
    arg.beginStructure();
    arg << icon.width << icon.height << icon.bytes;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, IconPixmap& icon)
{
    arg.beginStructure();
    arg >> icon.width >> icon.height >> icon.bytes;
    // Closing the structure moves the stream back to the enclosing level; without it the caller's
    // next read would still be inside this struct.
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const ToolTip& tip)
{
    arg.beginStructure();
    arg << tip.iconName << tip.icons << tip.title << tip.text;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, ToolTip& tip)
{
    arg.beginStructure();
    arg >> tip.iconName >> tip.icons >> tip.title >> tip.text;
    arg.endStructure();
    return arg;
}

} // namespace nuvaro::platform::sni

namespace nuvaro::platform::dbusmenu {

void registerTypes()
{
    // The static's initialiser runs once, even with concurrent first calls, so registerTypes() may
    // be called from every place that needs the types.
    static const bool registered = [] {
        qDBusRegisterMetaType<sni::IconPixmap>();
        // QtDBus does not derive a list's registration from its element type, so a list sent as
        // such needs its own line.
        qDBusRegisterMetaType<QList<sni::IconPixmap>>();
        qDBusRegisterMetaType<sni::ToolTip>();
        qDBusRegisterMetaType<LayoutItem>();
        qDBusRegisterMetaType<QList<LayoutItem>>();
        qDBusRegisterMetaType<ItemProperties>();
        qDBusRegisterMetaType<QList<ItemProperties>>();
        qDBusRegisterMetaType<ItemPropertyNames>();
        qDBusRegisterMetaType<QList<ItemPropertyNames>>();
        qDBusRegisterMetaType<Event>();
        qDBusRegisterMetaType<QList<Event>>();
        qDBusRegisterMetaType<QList<int>>();
        return true;
    }();
    (void)registered;
}

QDBusArgument& operator<<(QDBusArgument& arg, const LayoutItem& item)
{
    arg.beginStructure();
    arg << item.id << item.properties;
    // A D-Bus signature cannot describe a type that contains itself, so children are declared as
    // variants. The element type is given up front because an item without children still writes
    // an empty, typed array.
    arg.beginArray(qMetaTypeId<QDBusVariant>());
    for (const LayoutItem& child : item.children)
        arg << QDBusVariant(QVariant::fromValue(child));
    arg.endArray();
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, LayoutItem& item)
{
    arg.beginStructure();
    arg >> item.id >> item.properties;
    // Children are appended below, so an item that is read into twice must not keep its old ones.
    item.children.clear();
    arg.beginArray();
    // atEnd() refers to the array just opened, not to the whole message.
    while (!arg.atEnd()) {
        QDBusVariant variant;
        arg >> variant;
        // A child arrives as a QDBusArgument inside the variant.
        const QDBusArgument inner = variant.variant().value<QDBusArgument>();
        LayoutItem child;
        // Recurses one level per submenu: a root with children 1 and 2, where 2 holds 3, runs this
        // operator four times.
        inner >> child;
        item.children.append(child);
    }
    arg.endArray();
    arg.endStructure();
    return arg;
}

// Unlike LayoutItem this carries no children, so it stays a flat struct without recursion.
QDBusArgument& operator<<(QDBusArgument& arg, const ItemProperties& item)
{
    arg.beginStructure();
    arg << item.id << item.properties;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, ItemProperties& item)
{
    arg.beginStructure();
    arg >> item.id >> item.properties;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const ItemPropertyNames& item)
{
    arg.beginStructure();
    arg << item.id << item.names;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, ItemPropertyNames& item)
{
    arg.beginStructure();
    arg >> item.id >> item.names;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const Event& event)
{
    arg.beginStructure();
    arg << event.id << event.eventId << event.data << event.timestamp;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, Event& event)
{
    arg.beginStructure();
    // The argument is read strictly forwards, so no field can be skipped or swapped.
    arg >> event.id >> event.eventId >> event.data >> event.timestamp;
    arg.endStructure();
    return arg;
}

} // namespace nuvaro::platform::dbusmenu

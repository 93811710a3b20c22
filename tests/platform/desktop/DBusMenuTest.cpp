/*
 * Drives a menu exported over D-Bus from the outside, the way a panel does. A test builds entries
 * whose callbacks write to a shared log, hands them to the exporter, and reads the layout back
 * through a second connection to learn the ids. It then sends events with those ids and compares
 * the log with what should have run. Ids belong to one layout, so they have to be read after
 * setMenu. A last test checks the label conversion alone.
 */
#include "platform/desktop/DBusMenu.h"
#include "platform/desktop/StatusBusTypes.h"

#include "support/BareSessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QTest>

#include <gtest/gtest.h>

using nuvaro::platform::DBusMenuExporter;
using nuvaro::platform::MenuEntry;
using nuvaro::platform::dbusmenu::LayoutItem;

namespace {

const QString kPath = QStringLiteral("/MenuBar");
const QString kInterface = QStringLiteral("com.canonical.dbusmenu");

// An exported menu and a panel's connection to the same private bus.
struct Exported {
    // Member order matters: the bus has to run before the connections take its address, and the
    // exporter needs the app connection. Destruction goes the other way round.
    nuvaro::test::BareSessionBus bus;
    QDBusConnection app = QDBusConnection::connectToBus(bus.address(), QStringLiteral("menu-app"));
    QDBusConnection panel = QDBusConnection::connectToBus(bus.address(), QStringLiteral("menu-panel"));
    DBusMenuExporter exporter{app, kPath};
    QStringList heard;

    Exported()
    {
        // Qt can't put custom types on the bus until they are registered, so this comes before
        // publishing.
        nuvaro::platform::dbusmenu::registerTypes();
        // EXPECT, because ASSERT returns from the function and can't be used in a constructor.
        EXPECT_TRUE(exporter.publish());
    }
    ~Exported()
    {
        // The exporter withdraws while its connection is still open. Closing the connections by
        // name then lets the next test use the same names.
        exporter.withdraw();
        QDBusConnection::disconnectFromBus(QStringLiteral("menu-app"));
        QDBusConnection::disconnectFromBus(QStringLiteral("menu-panel"));
    }

    MenuEntry entry(const QString& label, bool enabled = true)
    {
        MenuEntry e;
        e.label = label;
        e.enabled = enabled;
        // The label is copied into the callback, but this is a plain pointer, so the fixture has
        // to outlive the entry. What is logged is the Qt label, such as &Record, not the converted
        // one.
        e.activate = [this, label] { heard << label; };
        return e;
    }

    QDBusMessage call(const QString& method, const QVariantList& arguments)
    {
        QDBusMessage message = QDBusMessage::createMethodCall(app.baseService(), kPath, kInterface, method);
        message.setArguments(arguments);
        // The exporter lives in this same thread, so the wait has to keep the event loop running.
        // A plain blocking call would hold up the very code that answers it.
        return panel.call(message, QDBus::BlockWithGui);
    }
    LayoutItem layout(int parent = 0)
    {
        // A depth of -1 asks for all levels and the empty list for all properties.
        const QDBusMessage reply = call(QStringLiteral("GetLayout"), {parent, -1, QStringList()});
        LayoutItem root;
        // A good reply holds the revision and the layout. With any other count the root stays as
        // constructed, without children, which is how an unknown parent shows up.
        if (reply.arguments().size() == 2)
            reply.arguments().at(1).value<QDBusArgument>() >> root;
        return root;
    }
    void event(int id, const QString& name)
    {
        // The last argument is a timestamp and has to be unsigned to match the method's signature,
        // hence 0u.
        call(QStringLiteral("Event"), {id, name, QVariant::fromValue(QDBusVariant(QString())), 0u});
    }
};

} // namespace

TEST(DBusMenu, ClicksReachTheCurrentLayoutOnlyAndOpeningsAreHeardOnce)
{
    Exported menu;
    MenuEntry more;
    more.label = QStringLiteral("More");
    more.submenu = true;
    more.children.push_back(menu.entry(QStringLiteral("Inner")));
    more.opened = [&menu] { menu.heard << QStringLiteral("more opened"); };
    more.closed = [&menu] { menu.heard << QStringLiteral("more closed"); };
    std::vector<MenuEntry> entries;
    entries.push_back(menu.entry(QStringLiteral("&Record")));
    entries.push_back(menu.entry(QStringLiteral("Off"), false));
    entries.push_back(std::move(more));
    menu.exporter.setMenu(std::move(entries), [&menu] { menu.heard << QStringLiteral("opened"); });
    EXPECT_EQ(menu.exporter.revision(), 1u);

    const LayoutItem root = menu.layout();
    ASSERT_EQ(root.children.size(), 3);
    EXPECT_EQ(root.children[0].properties.value(QStringLiteral("label")).toString(), QStringLiteral("_Record"));
    EXPECT_EQ(root.children[1].properties.value(QStringLiteral("enabled")).toBool(), false);
    const int record = root.children[0].id;
    const int off = root.children[1].id;
    const int moreId = root.children[2].id;
    // value(0) gives a default item if the submenu came back empty, where an index would go out of
    // bounds.
    const int inner = root.children[2].children.value(0).id;

    // Hosts announce an opening both ways; it is heard once.
    menu.call(QStringLiteral("AboutToShow"), {0});
    menu.event(0, QStringLiteral("opened"));
    menu.call(QStringLiteral("AboutToShow"), {moreId});
    menu.event(moreId, QStringLiteral("closed"));
    menu.event(moreId, QStringLiteral("closed"));
    menu.event(record, QStringLiteral("clicked"));
    menu.event(off, QStringLiteral("clicked"));      // disabled
    menu.event(moreId, QStringLiteral("clicked"));   // a submenu is no command
    menu.event(123456, QStringLiteral("clicked"));   // no such entry
    menu.event(inner, QStringLiteral("clicked"));
    // Leaves time for late callbacks, so that an unwanted one would still show up in the log.
    QTest::qWait(50);
    // Ten calls leave five entries: the second opening, the second closing and the three clicks
    // marked above add nothing.
    EXPECT_EQ(menu.heard, (QStringList{QStringLiteral("opened"), QStringLiteral("more opened"),
                                       QStringLiteral("more closed"), QStringLiteral("&Record"),
                                       QStringLiteral("Inner")}));

    // A group with an unknown id reports it and runs the rest.
    menu.heard.clear();
    // The first id is valid and -7 is not. The call should still succeed and return just the
    // unknown id.
    QList<nuvaro::platform::dbusmenu::Event> group{{record, QStringLiteral("clicked"), QDBusVariant(0), 0},
                                                   {-7, QStringLiteral("clicked"), QDBusVariant(0), 0}};
    const QDBusMessage reply = menu.call(QStringLiteral("EventGroup"), {QVariant::fromValue(group)});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    QList<int> errors;
    reply.arguments().value(0).value<QDBusArgument>() >> errors;
    EXPECT_EQ(errors, QList<int>{-7});

    // A click on an entry of the layout before a new one reaches nothing.
    menu.exporter.setMenu({menu.entry(QStringLiteral("New"))});
    EXPECT_EQ(menu.exporter.revision(), 2u);
    // The old id must not have passed to the new entry, or this click would log New. The log still
    // holds the one &Record from the group above.
    menu.event(record, QStringLiteral("clicked"));
    QTest::qWait(50);
    EXPECT_EQ(menu.heard, QStringList{QStringLiteral("&Record")});
    EXPECT_EQ(menu.layout().children.value(0).properties.value(QStringLiteral("label")).toString(),
              QStringLiteral("New"));
    EXPECT_TRUE(menu.layout(99999).children.isEmpty());
}

// In D-Bus menus an underscore marks the access key, so a literal one is doubled: snake_case
// becomes snake__case. A doubled ampersand becomes a plain one, and a trailing ampersand with no
// letter to mark is dropped.
TEST(DBusMenu, QtMnemonicsBecomeDBusOnes)
{
    const struct {
        QString qt;
        QString dbus;
    } cases[] = {
        {QStringLiteral("&Open"), QStringLiteral("_Open")},
        {QStringLiteral("Salt && Pepper"), QStringLiteral("Salt & Pepper")},
        {QStringLiteral("snake_case"), QStringLiteral("snake__case")},
        {QStringLiteral("trailing&"), QStringLiteral("trailing")},
        {QString(), QString()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DBusMenuExporter::dbusLabel(c.qt), c.dbus) << qPrintable(c.qt);
}

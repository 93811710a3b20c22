// A dock app's count on its dock icon: the text rules, the page's messages
// and titles, and the signal the docks listen to.
#include "dockapps/RunnerBadge.h"
#include "platform/desktop/LauncherBadge.h"
#include "support/BareSessionBus.h"

#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QJsonObject>
#include <QJsonDocument>
#include <QTest>

#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::dockapps;

namespace {

// Records the LauncherEntry signals on a bus.
class Listener : public QObject {
    Q_OBJECT
public:
    // One entry per signal, in order of arrival. Within an entry, argument 0 is the application
    // address and argument 1 the map of properties.
    QList<QVariantList> updates;
public Q_SLOTS:
    // Taking the whole message keeps every argument, whatever their types.
    void update(const QDBusMessage& message) { updates.append(message.arguments()); }
};

// The defaults make a message the badge accepts, so each refusal below can spoil one part and
// leave the others right.
shell::ScriptMessage message(const QJsonValue& body, const QUrl& origin = QUrl(QStringLiteral("https://app.nuvaro.test")),
                             bool mainFrame = true)
{
    shell::ScriptMessage m;
    m.name = QString::fromLatin1(RunnerBadge::kHandlerName);
    m.body = body;
    m.origin = origin;
    m.isMainFrame = mainFrame;
    return m;
}

} // namespace

TEST(BadgeText, LabelsAndTitles)
{
    // Nothing, zero and negative counts give no label, and 100 is the first to be shortened to
    // "99+".
    const struct {
        std::optional<qint64> count;
        std::optional<QString> label;
    } labels[] = {
        {std::nullopt, std::nullopt}, {0, std::nullopt}, {-1, std::nullopt}, {1, "1"}, {99, "99"}, {100, "99+"},
    };
    for (const auto& c : labels)
        EXPECT_EQ(badge::label(c.count), c.label) << c.count.value_or(-999);

    // The number must stand in closed brackets at the very start, with no spaces or letters
    // inside. A sign is allowed: "(-2) Inbox" counts as -2, which label() then turns into no
    // badge.
    const struct {
        const char* title;
        std::optional<qint64> count;
    } titles[] = {
        {"(3) Inbox", 3},       {"(120) Inbox", 120},   {"Inbox (3)", std::nullopt}, {"() Inbox", std::nullopt},
        {"(3 Inbox", std::nullopt}, {"(+3) Inbox", 3}, {"(-2) Inbox", -2},          {"(+) Inbox", std::nullopt},
        {"(3a) Inbox", std::nullopt}, {"( 3) Inbox", std::nullopt}, {"", std::nullopt},
    };
    for (const auto& c : titles)
        EXPECT_EQ(badge::countInTitle(QLatin1String(c.title)), c.count) << c.title;
}

TEST(RunnerBadge, ThePagesCountWinsOverItsTitleAndReachesTheDock)
{
    qputenv("NUVARO_WEB_APP_URL", "https://app.nuvaro.test/");
    test::BareSessionBus daemon;
    QDBusConnection bus = QDBusConnection::connectToBus(daemon.address(), QStringLiteral("badge"));
    // A second connection plays the dock, so the signal really has to travel over the bus.
    QDBusConnection listening = QDBusConnection::connectToBus(daemon.address(), QStringLiteral("dock"));
    Listener listener;
    // The empty service and path match any sender, so the listener needs to know only the
    // interface and the signal's name.
    ASSERT_TRUE(listening.connect(QString(), QString(), QLatin1String(platform::LauncherBadge::kInterface),
                                  QStringLiteral("Update"), &listener, SLOT(update(QDBusMessage))));
    RunnerBadge badge(QStringLiteral("com.corby.works.nuvarodesktop.app.mail.desktop"), bus);

    badge.titleChanged(QStringLiteral("(3) Inbox"));
    EXPECT_EQ(badge.shown(), QStringLiteral("3"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener.updates.size() == 1; }, 5000));
    EXPECT_EQ(listener.updates.at(0).value(0).toString(),
              QStringLiteral("application://com.corby.works.nuvarodesktop.app.mail.desktop"));
    // A map inside a message arrives as a QDBusArgument still to be unpacked, which qdbus_cast
    // does.
    const QVariantMap properties = qdbus_cast<QVariantMap>(listener.updates.at(0).value(1));
    EXPECT_EQ(properties.value(QStringLiteral("count")).toLongLong(), 3);
    EXPECT_EQ(properties.value(QStringLiteral("count-visible")).toBool(), true);

    // Messages from elsewhere change nothing, not even which source wins.
    for (const auto& refused : {message(QJsonObject{{"count", 9}}, QUrl(QStringLiteral("https://app.nuvaro.test")), false),
                                message(QJsonObject{{"count", 9}}, QUrl(QStringLiteral("https://docs.nuvaro.test"))),
                                message(QJsonObject{{"count", 9}}, QUrl(QStringLiteral("http://app.nuvaro.test"))),
                                message(QJsonValue(9))}) {
        // In turn: a subframe, another host, http in place of https, and a body that is a bare
        // number and not an object.
        badge.receive(refused);
    }
    // Had one of them set this flag, later titles would be ignored.
    EXPECT_FALSE(badge.posted());
    EXPECT_EQ(badge.shown(), QStringLiteral("3"));

    // Fractions are cut off, so 4.9 shows "4". A count given as a string, or none at all, clears
    // the badge.
    const struct {
        QJsonObject body;
        std::optional<QString> shown;
    } posts[] = {
        {{{"count", 7}}, "7"},      {{{"count", 100}}, "99+"}, {{{"count", 99}}, "99"},  {{{"count", 4.9}}, "4"},
        {{{"count", 0}}, std::nullopt}, {{{"count", -1}}, std::nullopt}, {{{"count", "5"}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const auto& c : posts) {
        badge.receive(message(c.body));
        EXPECT_EQ(badge.shown(), c.shown) << QJsonDocument(c.body).toJson().constData();
    }
    EXPECT_TRUE(badge.posted());
    badge.receive(message(QJsonObject{{"count", 2}}));
    badge.titleChanged(QStringLiteral("(5) Inbox"));
    // The page has posted a count, so the title's 5 is passed over.
    EXPECT_EQ(badge.shown(), QStringLiteral("2"));
    // One update from the first title, eight from the table and one for the count 2 make 10. The
    // refused messages and the last title add none.
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener.updates.size() == 10; }, 5000));
    // Entry 0 is the title and entries 1 to 8 the table, so entry 5 is the count 0: clearing the
    // badge is sent as a signal too.
    const QVariantMap cleared = qdbus_cast<QVariantMap>(listener.updates.at(5).value(1));
    EXPECT_EQ(cleared.value(QStringLiteral("count-visible")).toBool(), false);
}

#include "RunnerBadgeTest.moc"

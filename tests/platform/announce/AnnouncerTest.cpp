// Announcements reach assistive technology as the AT-SPI bridge forwards
// them: a name change, a show and an alert on a live object named after
// the text.

#include "platform/desktop/Announcer.h"

#include "support/AccessibleSession.h"
#include "support/PrivateDisplay.h"

#include <QLabel>

#include <gtest/gtest.h>

namespace {

using nuvaro::platform::Announcer;

const nuvaro::test::DisplayForSuite kDisplay("AnnouncerTest", {});
const nuvaro::test::AccessibleSession kSession;

class AnnouncerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kSession.enabled) << "no accessibility bus";
        ASSERT_TRUE(nuvaro::test::AccessibleSession::bridgeActive()) << "the accessibility bridge did not turn on";
        log = std::make_unique<nuvaro::test::AccessibilityLog>();
    }
    void TearDown() override { log.reset(); }
    std::unique_ptr<nuvaro::test::AccessibilityLog> log;
};

TEST_F(AnnouncerTest, ALiveObjectIsNamedAfterTheTextThenShownAndAlerted)
{
    QLabel label(QStringLiteral("✌️  Paused"));
    Announcer::announce(&label, QStringLiteral("Paused"));
    EXPECT_EQ(label.accessibleName(), QStringLiteral("Paused"));
    const QString text = QString::number(int(QAccessible::StaticText));
    // Qt posts a name change of its own when the name is set; the last
    // three are the announcement.
    const QStringList& seen = log->events;
    ASSERT_GE(seen.size(), 3);
    EXPECT_EQ(seen.mid(seen.size() - 3), (QStringList{QStringLiteral("name Paused|") + text,
                                                      QStringLiteral("show Paused|") + text,
                                                      QStringLiteral("alert Paused|") + text}));

    // Nothing to say, or nowhere to say it: nothing posted.
    log->events.clear();
    Announcer::announce(&label, QString());
    Announcer::announce(nullptr, QStringLiteral("Paused"));
    Announcer::announce(QString());
    EXPECT_TRUE(log->events.isEmpty()) << log->events.join(QLatin1Char(';')).toStdString();
}

TEST_F(AnnouncerTest, TheApplicationsOwnAnnouncementsSpeakThroughOneAlert)
{
    Announcer::announce(QStringLiteral("Starting"));
    Announcer::announce(QStringLiteral("Ready for hand signs"));
    const QString alert = QString::number(int(QAccessible::AlertMessage));
    EXPECT_EQ(log->events, (QStringList{QStringLiteral("name Starting|") + alert, QStringLiteral("show Starting|") + alert,
                                        QStringLiteral("alert Starting|") + alert,
                                        QStringLiteral("name Ready for hand signs|") + alert,
                                        QStringLiteral("show Ready for hand signs|") + alert,
                                        QStringLiteral("alert Ready for hand signs|") + alert}));
    EXPECT_EQ(log->alerts(), (QStringList{QStringLiteral("Starting"), QStringLiteral("Ready for hand signs")}));
    EXPECT_EQ(Announcer::liveRegion(), Announcer::liveRegion());
}

} // namespace

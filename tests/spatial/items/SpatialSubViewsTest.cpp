/*
 * Tests the smaller views that cards are built from: avatars, links, the countdown ring, the
 * loading skeleton and the draft editor. Two clocks are at work. Animations follow a manual
 * scheduler that moves only when a test advances it, so a fade or sweep can be checked at an exact
 * moment, while picture requests go to a fake service and finish in real time through the event
 * loop. A test that shows a loaded photo therefore waits for the download first and then advances
 * the animation.
 */
#include "spatial/items/SpatialAvatarView.h"
#include "spatial/items/SpatialLinkViews.h"
#include "spatial/items/SpatialPillButton.h"
#include "spatial/items/SpatialProgressViews.h"

#include "platform/ManualScheduler.h"
#include "support/FakeService.h"

#include "SpatialKitSupport.h"

#include <QAccessible>
#include <QApplication>
#include <QBuffer>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <gtest/gtest.h>

using namespace nuvaro::spatial;
using namespace std::chrono_literals;
using nuvaro::platform::ManualScheduler;
using nuvaro::platform::Scheduler;
using nuvaro::test::FakeReply;
using nuvaro::test::FakeRequest;
using nuvaro::test::FakeService;

namespace {

const QColor kAccent = QColor::fromRgbF(1.0f, 0.42f, 0.12f);

// Draws a small two-coloured picture and returns it as PNG bytes, so the tests need no image file.
// It is taller than wide, unlike the square avatars that show it.
QByteArray portrait()
{
    QImage image(48, 64, QImage::Format_RGB32);
    image.fill(QColor(40, 120, 200));
    QPainter painter(&image);
    painter.fillRect(QRect(12, 8, 24, 24), QColor(240, 200, 170));
    painter.end();
    // Declared before the buffer because the buffer writes straight into it and must not outlive
    // it.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Puts a manual scheduler in place for the length of one test. The member is built before the
// constructor body installs it and destroyed after the destructor has uninstalled it, so the
// current scheduler never points at a dead object.
class SpatialViewsTest : public ::testing::Test {
protected:
    SpatialViewsTest()
    {
        Scheduler::setCurrent(&scheduler);
        // The picture cache is shared between avatars, so a picture left by an earlier test could
        // hide a missing request.
        SpatialAvatarView::clearCache();
    }
    ~SpatialViewsTest() override { Scheduler::setCurrent(nullptr); }
    ManualScheduler scheduler;
};

} // namespace

TEST(SpatialAvatar, Initials)
{
    // Initials come from the first two words, not the first and last: "Ana Maria Lopez" gives AM.
    // Extra spaces count for nothing, and a name without any word gives a question mark.
    const std::pair<QString, QString> rows[] = {
        {QStringLiteral("Elena Jonas"), QStringLiteral("EJ")},
        {QStringLiteral("elena"), QStringLiteral("E")},
        {QStringLiteral("Ana Maria Lopez"), QStringLiteral("AM")},
        {QString(), QStringLiteral("?")},
        {QStringLiteral("   "), QStringLiteral("?")},
        {QStringLiteral("  elena   jonas  "), QStringLiteral("EJ")},
    };
    for (const auto& [name, initials] : rows)
        EXPECT_EQ(spatialInitials(name), initials) << name.toStdString();
    // The size of the initials follows the avatar's: 64 × 0.375 = 24, 140 × 0.375 = 52.5 → 53.
    SpatialAvatarView small(QRect(0, 0, 64, 64), QStringLiteral("Elena Jonas"), kAccent, std::nullopt);
    EXPECT_EQ(small.initialsView()->text().runs.first().font.pixelSize(), 24);
    SpatialHeroAvatarView hero(QStringLiteral("Elena Jonas"), kAccent, std::nullopt);
    EXPECT_EQ(hero.avatar()->initialsView()->text().runs.first().font.pixelSize(), 53);
    EXPECT_EQ(hero.avatar()->size(), QSize(140, 140));
}

TEST_F(SpatialViewsTest, AvatarPicturesLoadOnceAndFailQuietly)
{
    FakeService fake;
    ASSERT_TRUE(fake.isRunning());
    const QByteArray picture = portrait();
    // The captured file name picks the answer, so one route serves both the good picture and the
    // failing one.
    fake.on("GET", QStringLiteral("/pictures/(.*)"), [picture](const FakeRequest& request) {
        if (request.captures.value(0) == u"missing.png")
            return FakeReply{404, "no such picture", "text/plain", {}};
        return FakeReply{200, picture, "image/png", {}};
    });
    QUrl url = fake.baseUrl().resolved(QUrl(QStringLiteral("/pictures/elena.png")));
    // An upper-case scheme must not keep the picture from being fetched.
    url.setScheme(QStringLiteral("HTTP"));

    SpatialAvatarView first(QRect(0, 0, 64, 64), QStringLiteral("Elena Jonas"), kAccent, url);
    // Waiting here runs the event loop, which the download needs; advancing the manual scheduler
    // would not bring the reply in.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first.photo().isNull(); }, 10000));
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/pictures/elena.png")).size(), 1);
    // Picture requests carry no sign-in header.
    EXPECT_FALSE(fake.requestsTo(QStringLiteral("/pictures/elena.png")).first().hasHeader("Authorization"));
    EXPECT_TRUE(SpatialAvatarView::isCached(url));

    // The second avatar of that URL: from the cache at once, fading in.
    SpatialAvatarView second(QRect(0, 0, 64, 64), QStringLiteral("Elena Jonas"), kAccent, url);
    // No event loop has run since the constructor, so the photo can only have come from the cache.
    EXPECT_FALSE(second.photo().isNull());
    // The first rendering falls inside the fade, the second 412 ms after the start.
    scheduler.advance(112ms);
    QImage mid(64, 64, QImage::Format_ARGB32_Premultiplied);
    mid.fill(Qt::transparent);
    second.render(&mid, QPoint(), QRegion(), QWidget::DrawChildren);
    scheduler.advance(300ms);
    QImage done(64, 64, QImage::Format_ARGB32_Premultiplied);
    done.fill(Qt::transparent);
    second.render(&done, QPoint(), QRegion(), QWidget::DrawChildren);
    // If the photo had appeared at full strength at once, or its fade had never moved, the two
    // pixels would be equal.
    EXPECT_NE(mid.pixel(32, 50), done.pixel(32, 50));
    // Gives an unwanted second request time to arrive before the count is checked again.
    QTest::qWait(50);
    EXPECT_EQ(fake.requestsTo(QStringLiteral("/pictures/elena.png")).size(), 1);

    // A 404 is neither shown nor cached; a file URL is not fetched.
    const QUrl missing = fake.baseUrl().resolved(QUrl(QStringLiteral("/pictures/missing.png")));
    SpatialAvatarView lost(QRect(0, 0, 64, 64), QStringLiteral("Elena Jonas"), kAccent, missing);
    // The count covers the whole service: one request for the first picture and one for the
    // missing one.
    ASSERT_TRUE(fake.waitForRequests(2 + 0, 10s));
    ASSERT_TRUE(QTest::qWaitFor([&] { return fake.requestsTo(QStringLiteral("/pictures/missing.png")).size() == 1; }, 10000));
    // The service has seen the request, but the avatar may not have handled the reply yet. Without
    // this pause the two checks below could pass too early.
    QTest::qWait(100);
    EXPECT_TRUE(lost.photo().isNull());
    EXPECT_FALSE(SpatialAvatarView::isCached(missing));
    SpatialAvatarView local(QRect(0, 0, 64, 64), QStringLiteral("Elena"), kAccent,
                            QUrl(QStringLiteral("file:///etc/hostname")));
    QTest::qWait(50);
    EXPECT_TRUE(local.photo().isNull());
    // An avatar without a photo still has its initials to show.
    EXPECT_EQ(local.initials(), QStringLiteral("E"));
}

TEST_F(SpatialViewsTest, LinkPressFollowsThePointer)
{
    const auto text = SpatialUI::attributed(QStringLiteral("INV-2024-001 · Open invoice"),
                                            SpatialUI::font(15, QFont::Medium), SpatialUI::secondary());
    // The height follows from wrapping the text at the given width of 240.
    SpatialLinkView link(text, QUrl(QStringLiteral("https://app.example/invoices/1")), 240);
    EXPECT_EQ(link.width(), 240);
    EXPECT_EQ(link.height(), int(text.height(240)));
    QList<QUrl> clicked;
    link.onClick = [&](const QUrl& url) { clicked << url; };

    nuvaro::test::sendMouse(&link, QEvent::MouseButtonPress, {10, 5});
    EXPECT_EQ(link.alpha(), 0.6);
    // Moving below the link lifts the dimming, and a release out there must not count as a click.
    nuvaro::test::sendMouse(&link, QEvent::MouseMove, {10, 200});
    EXPECT_EQ(link.alpha(), 1);
    nuvaro::test::sendMouse(&link, QEvent::MouseButtonRelease, {10, 200});
    EXPECT_TRUE(clicked.isEmpty());

    nuvaro::test::sendMouse(&link, QEvent::MouseButtonPress, {10, 5});
    // At 300 the pointer is past the right edge at 240. The press survives that, so coming back to
    // 20 dims the link again and the release clicks it.
    nuvaro::test::sendMouse(&link, QEvent::MouseMove, {300, 5});
    nuvaro::test::sendMouse(&link, QEvent::MouseMove, {20, 5});
    EXPECT_EQ(link.alpha(), 0.6);
    nuvaro::test::sendMouse(&link, QEvent::MouseButtonRelease, {20, 5});
    EXPECT_EQ(clicked, QList<QUrl>{link.url()});
    EXPECT_EQ(link.alpha(), 1);

    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&link);
    EXPECT_EQ(accessible->role(), QAccessible::Link);
    EXPECT_EQ(accessible->text(QAccessible::Name), text.plainText());
    // The accessible press reaches the same callback without any pointer, which makes this the
    // second click.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(clicked.size(), 2);

    SpatialTitleLinkView title(QStringLiteral("Elena Jonas"));
    int titlePresses = 0;
    title.onPress = [&] { ++titlePresses; };
    // The title link lets mouse events through to what lies beneath it, so its own callback is
    // reached here through the accessible action.
    EXPECT_TRUE(title.testAttribute(Qt::WA_TransparentForMouseEvents));
    QAccessibleInterface* titleAccessible = QAccessible::queryAccessibleInterface(&title);
    EXPECT_EQ(titleAccessible->text(QAccessible::Name), QStringLiteral("Open Elena Jonas in Nuvaro"));
    titleAccessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(titlePresses, 1);
}

TEST_F(SpatialViewsTest, RingStartsAtItsFractionAndEmptiesOnTime)
{
    struct Row {
        double remaining, total, start;
    };
    // The start is remaining divided by total, limited to 1: 5 of 10 begins at one half, while 15
    // of 10 begins full and still takes its 15 seconds to empty.
    for (const Row& row : {Row{5, 10, 0.5}, Row{15, 10, 1.0}, Row{0, 10, 0.0}}) {
        SpatialCountdownRing ring(QRect(0, 0, 28, 28), kAccent);
        ring.run(row.remaining, row.total);
        EXPECT_DOUBLE_EQ(ring.strokeEnd(), row.start) << row.remaining;
        EXPECT_EQ(ring.alpha(), 0);
        // Advances to half of the remaining time: 2500 ms for the first row, where the ring should
        // stand at 0.25. The minimum of 256 ms matters for the row with nothing remaining, whose
        // fade-in still has to finish before the opacity is checked.
        scheduler.advance(std::chrono::milliseconds(std::max(int(row.remaining * 500), 256)));
        EXPECT_NEAR(ring.strokeEnd(), row.start / 2, 0.01) << row.remaining;
        EXPECT_EQ(ring.alpha(), 1);
        // The other half plus 32 ms, so that the last animation step falls inside it.
        scheduler.advance(std::chrono::milliseconds(int(row.remaining * 500) + 32));
        EXPECT_EQ(ring.strokeEnd(), 0);
        if (row.remaining == 5) {
            // The ring is empty by now, so it is run again and stopped halfway to have something
            // to draw.
            ring.run(5, 10);
            scheduler.advance(2500ms);
            nuvaro::test::renderSpatial(&ring, QStringLiteral("countdown-ring"));
        }
    }
}

TEST_F(SpatialViewsTest, SkeletonSweepsItsBarsStaggered)
{
    SpatialSkeletonView skeleton(QRect(0, 0, 300, 86));
    // The third bar ends at 68 + 18 = 86, exactly the height given to the skeleton.
    EXPECT_EQ(SpatialSkeletonView::barRect(2, 300), QRectF(0, 68, 156, 18));
    // Each light waits at −75, to the left of its bar, until its turn comes.
    EXPECT_EQ(skeleton.sheenX(0), -75);
    EXPECT_EQ(skeleton.sheenX(2), -75);
    scheduler.advance(112ms);
    // The first bar's light has started, the third's still waits.
    EXPECT_GT(skeleton.sheenX(0), -75);
    EXPECT_EQ(skeleton.sheenX(2), -75);
    scheduler.advance(600ms);
    // The lights start one after another, so the first must still be ahead of the third.
    EXPECT_GT(skeleton.sheenX(0), skeleton.sheenX(2));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&skeleton);
    EXPECT_EQ(accessible->role(), QAccessible::ProgressBar);
    EXPECT_EQ(accessible->text(QAccessible::Name), QStringLiteral("Loading"));
    nuvaro::test::renderSpatial(&skeleton, QStringLiteral("skeleton"));
}

TEST(SpatialDraftTextView, EscapeOnlyLeavesTheEditor)
{
    QWidget card;
    card.resize(300, 200);
    // The card owns the editor and deletes it.
    auto* editor = new SpatialDraftTextView(&card);
    editor->setGeometry(10, 10, 280, 120);
    card.show();
    card.activateWindow();
    editor->setFocus();
    // A widget has focus only while its window is active, and activation arrives through the event
    // loop, so typing has to wait for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return editor->hasFocus(); }, 5000));
    QTest::keyClicks(editor, QStringLiteral("Hello"));
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_FALSE(editor->hasFocus());
    // Escape takes the focus away and nothing more: the card stays open and the typed text is
    // kept.
    EXPECT_TRUE(card.isVisible());
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("Hello"));
}

// Draws the views for inspection by eye. The pictures are written only when the output folder is
// set in the environment; the waits and assertions run regardless.
TEST_F(SpatialViewsTest, RenderThePngs)
{
    FakeService fake;
    ASSERT_TRUE(fake.isRunning());
    const QByteArray picture = portrait();
    fake.on("GET", QStringLiteral("/pictures/(.*)"),
            [picture](const FakeRequest&) { return FakeReply{200, picture, "image/png", {}}; });
    const QUrl url = fake.baseUrl().resolved(QUrl(QStringLiteral("/pictures/jonas.png")));

    SpatialPillButton pill(QStringLiteral("Send"), QStringLiteral("paperplane.fill"),
                           SpatialPillButton::Style::filled(kAccent));
    nuvaro::test::renderSpatial(&pill, QStringLiteral("pill"));
    SpatialPillButton glass(QStringLiteral("Cancel"), std::nullopt, SpatialPillButton::Style::glass());
    nuvaro::test::renderSpatial(&glass, QStringLiteral("pill-glass"));
    SpatialAvatarView avatar(QRect(0, 0, 64, 64), QStringLiteral("Elena Jonas"), kAccent, std::nullopt);
    nuvaro::test::renderSpatial(&avatar, QStringLiteral("avatar"));
    SpatialHeroAvatarView hero(QStringLiteral("Jonas Berg"), kAccent, std::nullopt);
    nuvaro::test::renderSpatial(&hero, QStringLiteral("hero-avatar"));
    SpatialHeroAvatarView photo(QStringLiteral("Jonas Berg"), kAccent, url);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !photo.avatar()->photo().isNull(); }, 10000));
    // The photo has arrived, but its fade runs on the manual clock. Without this step the picture
    // would be saved at the start of the fade.
    scheduler.advance(400ms);
    nuvaro::test::renderSpatial(&photo, QStringLiteral("hero-avatar-photo"));

    QWidget sheet;
    const char* names[] = {"arrow.up.forward.app", "arrow.up.right", "bubble.left", "bubble.left.and.bubble.right",
                           "checkmark", "checkmark.seal.fill", "doc.text", "doc.text.magnifyingglass", "envelope",
                           "exclamationmark.bubble.fill", "note.text", "paperplane.fill", "pencil.and.outline",
                           "person.crop.circle", "phone", "questionmark.circle",
                           "rectangle.portrait.on.rectangle.portrait.fill", "square.stack.3d.up.fill", "signature",
                           "checklist", "calendar", "sparkles"};
    int index = 0;
    for (const char* name : names) {
        auto* view = SpatialUI::symbol(QString::fromLatin1(name), 24, QFont::DemiBold, Qt::white, &sheet);
        // Symbols fill a grid of six columns in steps of 36. The last of the 22 has index 21,
        // which is column 3 in row 3 and so lands at x 116, y 116.
        view->setGeometry(8 + (index % 6) * 36, 8 + (index / 6) * 36, 28, 28);
        ++index;
    }
    // Room for four rows, or 24 symbols; a longer list needs a taller sheet, or its last row is
    // cut off.
    sheet.resize(8 + 6 * 36, 8 + 4 * 36);
    nuvaro::test::renderSpatial(&sheet, QStringLiteral("symbols"));
}

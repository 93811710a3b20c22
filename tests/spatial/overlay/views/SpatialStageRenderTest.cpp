// A stage with a fan of three cards and a loading card, drawn under X.

#include "../stage/OverlayStageFixture.h"

#include "overlays/HUDPanel.h"
#include "support/PrivateDisplay.h"

#include <QImage>
#include <QPointer>
#include <QTest>

namespace {

using nuvaro::spatial::SpatialItem;
using nuvaro::spatial::SpatialKind;

const nuvaro::test::DisplayForSuite kStageDisplay("SpatialStageRender", {.size = {1920, 1080}});

class SpatialStageRender : public nuvaro::test::OverlayStage {};

TEST_F(SpatialStageRender, AFanAndALoadingCardAreDrawn)
{
    // Real animation time: the cards rise in and settle.
    nuvaro::platform::Scheduler::setCurrent(nullptr);
    c->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->panel()->isVisible(); }, 5000));
    SpatialItem contact(QStringLiteral("contact-1"), SpatialKind::contact, QStringLiteral("Elena Weber"));
    contact.subtitle = QStringLiteral("Weber & Partner");
    contact.fields = {{QStringLiteral("Email"), QStringLiteral("elena@example.com"), std::nullopt},
                      {QStringLiteral("Phone"), QStringLiteral("+49 30 1234567"), std::nullopt}};
    SpatialItem invoice(QStringLiteral("invoice-1042"), SpatialKind::invoice, QStringLiteral("Invoice 1042"));
    invoice.hero = QStringLiteral("€1,250.00");
    invoice.badge = QStringLiteral("Due");
    SpatialItem task(QStringLiteral("task-7"), SpatialKind::task, QStringLiteral("Call Jonas back"));
    task.body = QStringLiteral("About the lease renewal in Berlin.");
    c->present({contact, invoice, task});
    c->submit(QStringLiteral("write an email to Jonas"));
    ASSERT_EQ(c->cards().size(), 4u);
    QTest::qWait(1500);

    const QImage picture = c->panel()->grab().toImage();
    const QByteArray folder = qgetenv("NUVARO_SPATIAL_PNG_DIR");
    if (!folder.isEmpty())
        picture.save(QString::fromLocal8Bit(folder) + QStringLiteral("/spatial-stage.png"));
    // The cards stand out from the tinted backdrop: the middle of the fan's
    // middle card is lighter than the empty stage's corner.
    const QRectF middle = c->geometry().toView(frame(c->cards()[1]));
    const QColor card = picture.pixelColor(middle.center().toPoint());
    const QColor corner = picture.pixelColor(4, 4);
    EXPECT_GT(card.lightness(), corner.lightness() + 10);
}

TEST_F(SpatialStageRender, AFlungCardComesBackToItsPlaceAfterItsFlight)
{
    nuvaro::platform::Scheduler::setCurrent(nullptr);
    c->show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return c->panel()->isVisible(); }, 5000));
    c->present({SpatialItem(QStringLiteral("note-1"), SpatialKind::note, QStringLiteral("Call the landlord"))});
    nuvaro::spatial::SpatialCardView* card = c->cards().back();
    const QRectF was = frame(card);
    c->fling(card, QPointF(0, 1600), true);
    // The flight ends and takes the card off the stage; it lives on.
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->stageItem() == nullptr; }, 5000));
    c->restoreLastFlung();
    ASSERT_EQ(c->cards().size(), 1u);
    EXPECT_EQ(c->cards().back(), card);
    ASSERT_NE(card->stageItem(), nullptr);
    EXPECT_TRUE(card->isVisible());
    EXPECT_FALSE(card->isFlung());
    EXPECT_EQ(frame(card), was);
    // Still here after the time a card that left is deleted.
    QTest::qWait(1200);
    ASSERT_EQ(c->cards().size(), 1u);
    EXPECT_EQ(c->cards().back()->item.id(), QStringLiteral("note-1"));

    // Flung again and off the stage, it goes with the controller.
    c->fling(card, QPointF(0, 1600), true);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->stageItem() == nullptr; }, 5000));
    QPointer<nuvaro::spatial::SpatialCardView> flung(card);
    c.reset();
    EXPECT_TRUE(flung.isNull());
}

} // namespace

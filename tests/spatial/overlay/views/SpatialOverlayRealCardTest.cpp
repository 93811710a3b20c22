// The documents' own card docked in the overlay on a real X display, against
// the fake service's signing interface: each effect the assistant sends is
// carried out on it and answered once.

#include "spatial/overlay/documents/DockFixture.h"

#include "spatial/documents/card/DocumentCardFixture.h"

#include "support/PrivateDisplay.h"

#include <QGraphicsProxyWidget>

namespace nuvaro::spatial::test {
namespace {

const nuvaro::test::DisplayForSuite kDisplay("RealDockTest", {.size = {1440, 900}});

// Fixture that plays the assistant's side of the link: send() passes an effect straight to the
// controller, the controller's answer comes back through the link's publish callback into
// record(), and send() waits for results to grow. The documents come from the base fixture's
// loader.
class RealDockTest : public DocumentCardTest {
protected:
    void SetUp() override
    {
        DocumentCardTest::SetUp();
        controller = std::make_unique<SpatialOverlayController>(nullptr, [](QUrl) {},
                                                                nuvaro::test::offscreenDesktop(QSizeF(1440, 900)));
        controller->setDocuments(loader);
        KovaLink link;
        // The lambda only forwards to record() and is not itself a coroutine. record() is static
        // and takes the test and the message as parameters, which live in the coroutine's own
        // frame, so nothing depends on the lambda's captures once it has started.
        link.publish = [this](QVariantMap message) { return record(this, std::move(message)); };
        link.status = [] { return assistant::KovaStatus{}; };
        controller->setKova(link);
    }
    void TearDown() override
    {
        // Destroyed before the base fixture is torn down, since the controller was given its
        // loader and a callback holding this test.
        controller.reset();
        DocumentCardTest::TearDown();
    }
    static QCoro::Task<bool> record(RealDockTest* test, QVariantMap message)
    {
        const QJsonObject json = QJsonObject::fromVariantMap(message);
        // Other message types are accepted with true but not kept, so the size of results counts
        // effect answers alone.
        if (json.value("type") == QStringLiteral("doc_effect_result"))
            test->results.push_back(json);
        co_return true;
    }
    // Sends one effect and waits for its answer (and a moment for a second).
    QJsonObject send(SpatialDocEffect effect)
    {
        // Counted before the effect is handed over, so an answer published during the call itself
        // still counts as new.
        const std::size_t before = results.size();
        controller->handleDocEffect(SpatialDocParsed::valid(std::move(effect)));
        EXPECT_TRUE(QTest::qWaitFor([&] { return results.size() > before; }, 10000));
        QTest::qWait(50);
        EXPECT_EQ(results.size(), before + 1);
        // After a timeout this is the previous effect's answer, or an empty object if there was
        // none; the failed expectation above has already marked the test.
        return results.empty() ? QJsonObject() : results.back();
    }
    static SpatialDocEffect effect(const QString& id, SpatialDocEffect::Action action)
    {
        SpatialDocEffect e;
        e.effectId = id;
        e.action = action;
        e.doc = kDocId;
        return e;
    }

    std::unique_ptr<SpatialOverlayController> controller;
    // Answers in order of arrival, never cleared within a test.
    std::vector<QJsonObject> results;
};

TEST_F(RealDockTest, OpenHighlightClearAndCloseAreEachAnsweredOnce)
{
    setView(viewJson("submission", "reading", "Lease agreement", kRev, someBlocks()));
    controller->show();

    const QJsonObject opened = send(effect("e1", SpatialDocEffect::Action::Open));
    EXPECT_EQ(opened.value("status").toString(), QStringLiteral("shown"));
    EXPECT_EQ(opened.value("loaded_rev").toString(), kRev);
    ASSERT_TRUE(controller->docked());
    QWidget* card = controller->docked()->widget();
    ASSERT_TRUE(card && card->graphicsProxyWidget());
    // In top-left coordinates: the card's right edge is at 24 + 680 = 704 and its bottom at 36 +
    // 716 = 752.
    EXPECT_EQ(card->graphicsProxyWidget()->geometry(), QRectF(24, 36, 680, 716));

    SpatialDocEffect mark = effect("e2", SpatialDocEffect::Action::Highlight);
    SpatialDocAnchor anchor;
    anchor.i = 0;
    anchor.block = 1;
    anchor.quote = QStringLiteral("The tenant pays the rent");
    mark.anchors = {anchor};
    mark.replace = false;
    const QJsonObject marked = send(mark);
    EXPECT_EQ(marked.value("status").toString(), QStringLiteral("shown"));
    EXPECT_EQ(marked.value("found").toArray().size(), 1);
    EXPECT_TRUE(controller->docked()->hasHighlights());

    // The stage with its document, for a look.
    // Faded in on the scheduler, drawn straight since.
    scheduler.advance(300ms);
    EXPECT_FALSE(card->graphicsProxyWidget()->graphicsEffect());
    // The picture is optional, and the result of saving it is not checked, so a bad directory does
    // not fail the test.
    if (const QByteArray dir = qgetenv("NUVARO_DOC_CARD_PNG_DIR"); !dir.isEmpty()) {
        QTest::qWait(300);
        controller->root()->grab().save(QString::fromLocal8Bit(dir) + QStringLiteral("/overlay-docked.png"));
    }

    const QJsonObject cleared = send(effect("e3", SpatialDocEffect::Action::Clear));
    EXPECT_EQ(cleared.value("status").toString(), QStringLiteral("shown"));
    EXPECT_EQ(cleared.value("loaded_rev").toString(), kRev);
    // Clearing takes the marks off but leaves the document docked; only the close below empties
    // the dock.
    EXPECT_FALSE(controller->docked()->hasHighlights());

    const QJsonObject closed = send(effect("e4", SpatialDocEffect::Action::Close));
    EXPECT_EQ(closed.value("status").toString(), QStringLiteral("shown"));
    EXPECT_FALSE(controller->docked());
    // Four effects, four answers: the total also catches a duplicate that came after its own
    // send() had stopped waiting.
    EXPECT_EQ(results.size(), 4u);
}

} // namespace
} // namespace nuvaro::spatial::test

/*
 * Sets up a document card on a fake HTTPS service and offers helpers to build view payloads, store
 * PDFs and read back what the card shows or announces. A test sets a view, makes a card and calls
 * load(), which goes through the loader the fixture shares with its cards. The toast and
 * announcement helpers then read the outcome from the widgets and the accessibility tree.
 */
#pragma once

#include "platform/ManualScheduler.h"
#include "platform/desktop/Announcer.h"
#include "support/DrawnPdf.h"
#include "spatial/documents/SpatialDocumentCardView.h"
#include "spatial/documents/SpatialDocumentLoader.h"
#include "spatial/items/SpatialUI.h"
#include "support/FakeService.h"
#include "support/FakeSigning.h"

#include <QCoroTask>
#include <QAccessible>
#include <QFile>
#include <QJsonArray>
#include <QLabel>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

namespace nuvaro::spatial::test {

inline const QString kToken = QStringLiteral("user-token");
inline const QString kDocId = QStringLiteral("7c9e6679-7425-40de-944b-e07fc1f90ae7");
inline const QString kRev = QStringLiteral("00112233445566778899aabbccddeeff");

// A card on Qt's offscreen platform over the fake service's HTTPS signing
// interface, the banner's and the toast's timers on a manual scheduler.
class DocumentCardTest : public ::testing::Test {
protected:
    static nuvaro::test::FakeService::Options https()
    {
        nuvaro::test::FakeService::Options options;
        options.scheme = nuvaro::test::FakeService::Scheme::Https;
        return options;
    }

    void SetUp() override
    {
        ASSERT_TRUE(service.isRunning());
        qputenv("NUVARO_EXTRA_CA_FILE", QFile::encodeName(service.caCertificatePath()));
        service.addModule(signing);
        platform::Scheduler::setCurrent(&scheduler);
    }
    // The scheduler is a member of the fixture and dies with it, so the static pointer to it has
    // to be cleared first.
    void TearDown() override { platform::Scheduler::setCurrent(nullptr); }

    // Shows the card but does not call load(), so a test can still change the view or inject a
    // fault before the first request.
    std::unique_ptr<SpatialDocumentCardView> makeCard(const QString& source = QStringLiteral("submission"),
                                                      QSize size = QSize(720, 860))
    {
        auto card = std::make_unique<SpatialDocumentCardView>(kDocId, source, loader, QRect(QPoint(0, 0), size));
        card->show();
        return card;
    }

    // A view payload: kind "reading" with `blocks` (and `pdf` when given),
    // or "pdf"/"scan" with `pdf`.
    static QJsonObject viewJson(const QString& source, const QString& kind, const QString& name,
                                const QString& rev = kRev, const QJsonArray& blocks = {},
                                const QJsonObject& pdf = {})
    {
        // The id, version and status are the same in each payload; the id has to match the one
        // makeCard asks for.
        QJsonObject view{{"v", 1},       {"source", source}, {"id", kDocId}, {"kind", kind},
                         {"rev", rev},   {"name", name},     {"status", "pending"}};
        // Blocks passed with another kind are left out, while a reading view gets its list even
        // when that is empty.
        if (kind == QLatin1String("reading"))
            view.insert("reading", QJsonObject{{"blocks", blocks}});
        // An empty object means no PDF, and the key is then absent rather than present and empty.
        if (!pdf.isEmpty())
            view.insert("pdf", pdf);
        return view;
    }
    static QJsonArray someBlocks()
    {
        return QJsonArray{QJsonObject{{"kind", "title"}, {"text", "Lease agreement"}},
                          QJsonObject{{"kind", "p"}, {"text", "The tenant pays the rent on the first day."}},
                          QJsonObject{{"kind", "li"}, {"text", "Keys are returned at the end."}, {"ordered", true}}};
    }

    void setView(const QJsonObject& view, const QString& source = QStringLiteral("submission"))
    {
        signing->setView(source, kDocId, view);
    }
    QJsonObject storePdf(const QByteArray& bytes, int pages = 1)
    {
        // The key must stay the same as in pdfPath(), or faults and request checks would address
        // another object.
        return nuvaro::test::FakeSigning::storePdf(service, QStringLiteral("doc.pdf"), bytes, pages);
    }
    QString viewPath(const QString& source = QStringLiteral("submission")) const
    {
        return nuvaro::test::FakeSigning::viewPath(source, kDocId);
    }
    static QString pdfPath() { return nuvaro::test::FakeService::objectPath(QStringLiteral("doc.pdf")); }

    static std::optional<SpatialDocLoadError> load(SpatialDocumentCardView& card)
    {
        // Blocks the test until loading has ended, with an event loop running meanwhile.
        return QCoro::waitFor(card.load());
    }

    // service comes first because the loader's initialiser reads its base URL.
    nuvaro::test::FakeService service{https()};
    std::shared_ptr<nuvaro::test::FakeSigning> signing = std::make_shared<nuvaro::test::FakeSigning>(kToken);
    std::shared_ptr<const SpatialDocumentLoader> loader = std::make_shared<SpatialDocumentLoader>(
        [] { return yieldToken(); }, service.baseUrl());
    platform::ManualScheduler scheduler;

private:
    static QCoro::Task<std::optional<QString>> yieldToken() { co_return kToken; }
};

// Saves the card's rendering when $NUVARO_DOC_CARD_PNG_DIR is set.
inline void render(QWidget& card, const char* name)
{
    const QByteArray dir = qgetenv("NUVARO_DOC_CARD_PNG_DIR");
    if (dir.isEmpty())
        return;
    // The loading overlay fades out in 0.2 s of real time.
    QTest::qWait(250);
    // Widgets released with deleteLater() go away only when such events are delivered; sending
    // them now keeps them out of the picture.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The directory has to exist already, as save() does not create it.
    card.grab().save(QString::fromLocal8Bit(dir) + QLatin1Char('/') + QLatin1String(name) + ".png");
}

// The text of the toast shown now.
inline QString toastText(const SpatialDocumentCardView& card)
{
    // An empty string can mean that there is no toast or that the toast has no label.
    if (!card.toastView())
        return {};
    const auto* label = card.toastView()->findChild<SpatialLabel*>();
    return label ? label->text().plainText() : QString();
}

// What the announcer spoke last.
inline QString lastAnnouncement()
{
    // The live region may have no accessible interface, in which case the result is empty.
    QAccessibleInterface* live = QAccessible::queryAccessibleInterface(nuvaro::platform::Announcer::liveRegion());
    return live ? live->text(QAccessible::Name) : QString();
}

// Each page holds two lines, with page numbers counted from 1, so the pages of a longer document
// differ in their text.
inline QByteArray leasePdf(int pages = 1)
{
    QList<QList<nuvaro::test::DrawnLine>> drawn;
    for (int p = 0; p < pages; ++p)
        drawn.append(nuvaro::test::column({QStringLiteral("Lease agreement, page %1").arg(p + 1),
                             QStringLiteral("The tenant pays the rent monthly.")}));
    return nuvaro::test::drawnPdf(drawn);
}

} // namespace nuvaro::spatial::test

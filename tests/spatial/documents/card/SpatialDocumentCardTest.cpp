/*
 * Drives a document card against a test service and checks what a user would see or hear. A test
 * usually sets the view JSON to be served, may inject a fault on the view or PDF path, awaits a
 * load, then reads the title, pill, mode, overlay, banner or toast. View and fault must be in
 * place before the load that should meet them. Two clocks are at work: banners and toasts expire
 * only when the test advances the scheduler, while delayed answers and the overlay's fade pass in
 * real time and need QTest waits.
 */
#include "DocumentCardFixture.h"

#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfView.h"
#include "spatial/data/QtPrinters.h"
#include "spatial/documents/SpatialPDFResolver.h"
#include "support/DrawnPdf.h"
#include "spatial/items/SpatialPillButton.h"
#include "spatial/items/SpatialProgressViews.h"
#include "platform/desktop/Announcer.h"
#include "support/LogCapture.h"
#include "support/PdfBytes.h"

#include <QAccessible>
#include <QLineEdit>
#include <QTest>
#include <QTextEdit>

using nuvaro::spatial::SpatialDocLoadError;
using nuvaro::spatial::SpatialDocumentCardView;
using nuvaro::spatial::SpatialPillButton;
using nuvaro::spatial::SpatialSkeletonView;
using nuvaro::test::Fault;
using namespace nuvaro::spatial::test;
using nuvaro::test::column;
using nuvaro::test::drawnPdf;
using nuvaro::test::DrawnLine;
using Mode = SpatialDocumentCardView::Mode;

namespace {

// Keeps the buttons' order, so comparing with a list checks order as well as presence.
QStringList titles(const QList<SpatialPillButton*>& buttons)
{
    QStringList names;
    for (const SpatialPillButton* b : buttons)
        names.append(b->title());
    return names;
}

// Gives an empty string both when no overlay shows and when the overlay has no label, so a
// comparison with an expected message fails cleanly instead of dereferencing null.
QString messageOf(const SpatialDocumentCardView& card)
{
    if (!card.stateView())
        return {};
    const auto* label = card.stateView()->findChild<nuvaro::spatial::SpatialLabel*>();
    return label ? label->text().plainText() : QString();
}

} // namespace

// Nothing is loaded here: these are the texts and geometry of a fresh card, whose overlay holds a
// skeleton and whose status pill is still hidden.
TEST_F(DocumentCardTest, LaysOutItsChrome)
{
    const auto card = makeCard();
    EXPECT_EQ(card->titleText(), QStringLiteral("Opening…"));
    EXPECT_EQ(card->kindLabel()->text(), QStringLiteral("CONTRACT"));
    ASSERT_TRUE(card->stateView());
    EXPECT_TRUE(card->stateView()->findChild<SpatialSkeletonView*>());
    EXPECT_EQ(card->accessibleName(), QStringLiteral("Contract document, Opening"));
    EXPECT_TRUE(card->statusBack()->isHidden());
    render(*card, "doc-card-loading");

    // Only find and close: find 8 points left of close, the left area up to
    // 8 points before find.
    EXPECT_EQ(card->findButton()->geometry().right() + 1 + 8, card->closeButton()->x());
    // QRect::right() is x + width - 1, so the + 1 gives the edge itself, here 22 points inside the
    // card.
    EXPECT_EQ(card->closeButton()->geometry().right() + 1, card->width() - 22);
    EXPECT_EQ(card->highlightBar()->x(), 22);
    EXPECT_EQ(card->highlightBar()->geometry().right() + 1, card->findButton()->x() - 8 - 8);
    // Margins of 12 at the left, right and bottom with the body starting at 104 leave 696 by 744
    // points of a 720 by 860 card.
    EXPECT_EQ(card->body()->geometry(), QRect(12, 104, 720 - 24, 860 - 104 - 12));

    // Small: the body keeps 40 points, the title 40.
    card->resize(200, 100);
    // The usual sum would give 100 - 104 - 12 = -16 points, so the floor of 40 takes over.
    EXPECT_EQ(card->body()->height(), 40);
    const auto templateCard = makeCard(QStringLiteral("template"), QSize(160, 300));
    EXPECT_EQ(templateCard->kindLabel()->text(), QStringLiteral("TEMPLATE"));
    EXPECT_EQ(templateCard->accessibleName(), QStringLiteral("Template document, Opening"));
    EXPECT_EQ(templateCard->findChildren<QLabel*>().size() > 0, true);
    const QLabel* title = nullptr;
    // The title label is picked out by its place, y 16 and height 28, so moving or resizing the
    // title in the layout means changing this condition too. If several labels match, the last one
    // is measured.
    for (const QLabel* label : templateCard->findChildren<QLabel*>())
        if (label->geometry().y() == 16 && label->height() == 28)
            title = label;
    ASSERT_TRUE(title);
    EXPECT_EQ(title->width(), 40);
}

// One card goes through four loads, and their order matters: a first document, the same revision
// with another status, a new revision, then a failure. Each step relies on what the one before
// left showing.
TEST_F(DocumentCardTest, LoadsAReadingDocumentAndReloads)
{
    // Captured from before the first load, so that the line logged on opening is caught.
    nuvaro::test::LogCapture log;
    setView(viewJson("submission", "reading", "Lease", kRev, someBlocks()));
    const auto card = makeCard();
    int selectionChanges = 0;
    // Set before the load because the changes counted below happen during it.
    card->onSelectionChange = [&] { ++selectionChanges; };

    // An empty optional means success; a failed load returns its error.
    EXPECT_EQ(load(*card), std::nullopt);
    EXPECT_EQ(card->titleText(), QStringLiteral("Lease"));
    EXPECT_EQ(card->statusPill()->text(), QStringLiteral("Awaiting signature"));
    EXPECT_FALSE(card->statusBack()->isHidden());
    EXPECT_EQ(card->statusBack()->accessibleName(), QStringLiteral("Status: Awaiting signature. Reload"));
    EXPECT_EQ(card->mode(), Mode::Reading);
    ASSERT_TRUE(card->textView());
    EXPECT_TRUE(card->textView()->toPlainText().startsWith("Lease agreement\nThe tenant pays"));
    EXPECT_EQ(card->blockRanges().size(), 3);
    EXPECT_TRUE(card->readingButton()->isHidden());
    EXPECT_TRUE(card->openPDFButton()->isHidden());
    EXPECT_EQ(card->accessibleName(), QStringLiteral("Contract document, Lease, Awaiting signature"));
    // The contract payload replaces none, and the load ends with it.
    EXPECT_EQ(selectionChanges, 2);
    EXPECT_EQ(lastAnnouncement(), QStringLiteral("Opened Lease"));
    EXPECT_TRUE(log.messages("app").contains(QStringLiteral("spatial doc: opened (reading, 3 blocks)")));
    // Real time, not the scheduler's: advancing the scheduler would not finish the fade.
    QTest::qWait(300); // the overlay's fade
    EXPECT_FALSE(card->stateView());
    render(*card, "doc-card-reading");

    // The same revision: the status only, no banner, the text kept.
    QJsonObject signedView = viewJson("submission", "reading", "Lease", kRev, someBlocks());
    // QJsonObject::insert replaces the value already under the key, so the status is the one thing
    // that differs from the first view.
    signedView.insert("status", "signed");
    setView(signedView);
    EXPECT_EQ(load(*card), std::nullopt);
    EXPECT_EQ(card->statusPill()->text(), QStringLiteral("Signed"));
    EXPECT_TRUE(card->banner()->isHidden());
    // Still the count from the first load: a change of status alone leaves the text, and with it
    // the selection, untouched.
    EXPECT_EQ(selectionChanges, 2);

    // A new revision: shown again, with the banner for 5 s.
    setView(viewJson("submission", "reading", "", QString(kRev).replace(0, 2, "ff"), someBlocks()));
    // The served revision differs from the last in its first two characters, which is enough to
    // count as a changed document although the blocks are equal.
    EXPECT_EQ(load(*card), std::nullopt);
    // The view's name is empty, so the title is made from the document's kind.
    EXPECT_EQ(card->titleText(), QStringLiteral("Untitled contract"));
    EXPECT_FALSE(card->banner()->isHidden());
    EXPECT_EQ(card->banner()->text(), QStringLiteral("This document changed. Highlights were cleared."));
    // The two steps bracket the 5 s limit: the banner still shows at 4.9 s and is gone at 5.1 s.
    scheduler.advance(std::chrono::milliseconds(4900));
    EXPECT_FALSE(card->banner()->isHidden());
    scheduler.advance(std::chrono::milliseconds(200));
    EXPECT_TRUE(card->banner()->isHidden());

    // A failure once a document shows: a banner, no overlay.
    service.injectFault(viewPath(), Fault::withStatus(404));
    EXPECT_EQ(load(*card), SpatialDocLoadError::NoAccess);
    EXPECT_FALSE(card->stateView());
    EXPECT_EQ(card->banner()->text(), QStringLiteral("You can't open this document."));
    EXPECT_EQ(lastAnnouncement(), QStringLiteral("You can't open this document."));
    // The failed reload leaves the title of the document that still shows.
    EXPECT_EQ(card->titleText(), QStringLiteral("Untitled contract"));
}

// Each row pairs an HTTP status with the buttons and message it must bring while no document shows
// yet. The document's source matters as well: for 413 a submission offers "Open in Nuvaro", a
// template offers no button.
TEST_F(DocumentCardTest, ErrorsBeforeContentOfferTheirButtons)
{
    nuvaro::test::LogCapture log;
    const struct {
        int status;
        const char* source;
        QStringList buttons;
        const char* message;
    } rows[] = {
        {404, "submission", {}, "You can't open this document."},
        {500, "submission", {"Retry"}, "Couldn't open the document."},
        {429, "template", {"Retry"}, "Too many documents opened in a minute. Try again shortly."},
        {413, "submission", {"Open in Nuvaro"}, "This document is too large to open here (over 50 MB or 500 pages)."},
        {413, "template", {}, "This document is too large to open here (over 50 MB or 500 pages)."},
        {409, "submission", {"Open in Nuvaro"}, "The original of this document is no longer available."},
    };
    for (const auto& row : rows) {
        const QString source = QLatin1String(row.source);
        // Must come before the load, which uses the fault up; the next row then injects its own.
        service.injectFault(viewPath(source), Fault::withStatus(row.status));
        // A new card for each row, since one that already shows a document reports a failed view
        // request in its banner instead of the overlay read here.
        const auto card = makeCard(source);
        EXPECT_TRUE(load(*card).has_value()) << row.status;
        EXPECT_EQ(titles(card->stateButtons()), row.buttons) << row.status << " " << row.source;
        EXPECT_EQ(messageOf(*card), QLatin1String(row.message)) << row.status;
        EXPECT_EQ(card->titleText(), QStringLiteral("Opening…"));
        if (row.status == 500)
            render(*card, "doc-card-failed");
    }
    // Comes from the 404 row; the capture spans the whole loop.
    EXPECT_TRUE(log.messages("app").contains(QStringLiteral("spatial doc: state noAccess")));

    // Retry loads again; "Open in Nuvaro" hands over the document's link.
    setView(viewJson("submission", "reading", "Lease", kRev, someBlocks()));
    // The fault hits the first load only, so the retry reaches the view set just above.
    service.injectFault(viewPath(), Fault::withStatus(500));
    auto card = makeCard();
    load(*card);
    ASSERT_EQ(card->stateButtons().size(), 1);
    // The press returns no task to await, so the test polls for the title the second load brings.
    card->stateButtons().front()->accessibilityPress();
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->titleText() == QStringLiteral("Lease"); }, 10000));

    service.injectFault(viewPath(), Fault::withStatus(409));
    card = makeCard();
    // Optional, so that a callback that never ran is told apart from one given an empty URL.
    std::optional<QUrl> opened;
    card->onOpenInApp = [&](const QUrl& url) { opened = url; };
    load(*card);
    ASSERT_EQ(card->stateButtons().size(), 1);
    card->stateButtons().front()->accessibilityPress();
    // Checked without waiting: the press must call the callback before it returns.
    ASSERT_TRUE(opened);
    EXPECT_TRUE(opened->toString().contains(kDocId)) << opened->toString().toStdString();
}

// The first load is held back for 600 ms while a second one runs to its end. The late answer must
// then be dropped: the older load reports Failed and changes neither title nor banner.
TEST_F(DocumentCardTest, ANewerLoadOvertakesAnOlderOne)
{
    setView(viewJson("submission", "reading", "Lease", kRev, someBlocks()));
    const auto card = makeCard();
    service.injectFault(viewPath(), Fault::delayed(std::chrono::milliseconds(600)));
    // A QCoro task runs at once up to its first suspension, so this load starts first and meets
    // the delay, and the second one goes through undelayed. The task is kept in a variable to be
    // awaited further down.
    QCoro::Task<std::optional<SpatialDocLoadError>> first = card->load();
    EXPECT_EQ(load(*card), std::nullopt);
    // Another name and another revision, so that a late answer applied by mistake could give
    // itself away by the title "Changed" or by the banner for changed documents.
    setView(viewJson("submission", "reading", "Changed", QString(kRev).replace(0, 2, "ff"), someBlocks()));
    EXPECT_EQ(QCoro::waitFor(first), SpatialDocLoadError::Failed);
    EXPECT_EQ(card->titleText(), QStringLiteral("Lease"));
    EXPECT_TRUE(card->banner()->isHidden());
}

// One card opens a PDF, is then offered three it must reject, and at last gets a scan. The first
// document has to be loaded for the rejections to show that it survives them.
TEST_F(DocumentCardTest, PdfDocuments)
{
    nuvaro::test::LogCapture log;
    setView(viewJson("submission", "pdf", "Lease", kRev, {}, storePdf(leasePdf(2), 2)));
    const auto card = makeCard();
    EXPECT_EQ(load(*card), std::nullopt);
    EXPECT_EQ(card->mode(), Mode::Pdf);
    ASSERT_TRUE(card->pdfView());
    EXPECT_EQ(card->pdfView()->pageCount(), 2);
    ASSERT_TRUE(card->resolver());
    EXPECT_FALSE(card->isScan());
    // The view carries no blocks, so there is no reading mode to switch to; the button that opens
    // the PDF shows instead.
    EXPECT_TRUE(card->readingButton()->isHidden());
    EXPECT_FALSE(card->openPDFButton()->isHidden());
    EXPECT_EQ(card->accessibleName(), QStringLiteral("Contract document, Lease, Awaiting signature, 2 pages"));
    EXPECT_TRUE(log.messages("app").contains(QStringLiteral("spatial doc: opened (pdf, 2 pages)")));
    // Pages may take several paints to appear, so each poll forces a repaint and asks again.
    // Without this wait the picture rendered next could show unfinished pages.
    EXPECT_TRUE(QTest::qWaitFor([&] {
        card->pdfView()->viewport()->repaint();
        return card->pdfView()->isViewportDrawn();
    }, 10000));
    render(*card, "doc-card-pdf");

    // Rejected PDFs: their overlay over the body, the earlier document kept.
    const struct {
        // One locked file, one that cannot be parsed and one of 501 pages, a single page over the
        // limit of 500.
        QByteArray bytes;
        SpatialDocLoadError error;
    } rejected[] = {
        {nuvaro::test::lockedPdf(), SpatialDocLoadError::Encrypted},
        {QByteArray("%PDF-1.7 broken"), SpatialDocLoadError::Invalid},
        {nuvaro::test::emptyPagesPdf(QStringList(501, QStringLiteral("0 0 200 100"))), SpatialDocLoadError::TooLarge},
    };
    for (const auto& row : rejected) {
        // The revision differs from the loaded one, as the card would otherwise take the view for
        // the document it already shows.
        setView(viewJson("submission", "pdf", "Other", QString(kRev).replace(0, 2, "ee"), {}, storePdf(row.bytes)));
        EXPECT_EQ(load(*card), row.error) << int(row.error);
        // Unlike a failed view request, a rejected PDF brings the overlay even though a document
        // is open.
        ASSERT_TRUE(card->stateView());
        EXPECT_EQ(messageOf(*card), nuvaro::spatial::SpatialDocLoadErrors::message(row.error));
        // The card keeps the old view as well as the old pages: the name stays "Lease", not
        // "Other".
        EXPECT_EQ(card->view()->name, QStringLiteral("Lease"));
        EXPECT_EQ(card->pdfView()->pageCount(), 2);
    }

    // A scan keeps its banner.
    setView(viewJson("submission", "scan", "Scan", QString(kRev).replace(0, 2, "dd"), {}, storePdf(leasePdf())));
    EXPECT_EQ(load(*card), std::nullopt);
    EXPECT_TRUE(card->isScan());
    EXPECT_TRUE(card->banner()->text().startsWith(QStringLiteral("This PDF is a scan")));
    // Far beyond the 5 s an ordinary banner lasts, which shows that this one is sticky.
    scheduler.advance(std::chrono::seconds(30));
    EXPECT_FALSE(card->banner()->isHidden());
}

// A 403 on the download counts as an expired link: the card asks for the view again to get a new
// link and tries once more. A second 403 ends the load as Failed.
TEST_F(DocumentCardTest, AnExpiredPdfLinkIsRenewedOnce)
{
    setView(viewJson("template", "pdf", "", kRev, {}, storePdf(leasePdf())), QStringLiteral("template"));
    const struct {
        // How many downloads in a row answer 403.
        int expiries;
        std::optional<SpatialDocLoadError> result;
    } rows[] = {{1, std::nullopt}, {2, SpatialDocLoadError::Failed}};
    for (const auto& row : rows) {
        // Requests are counted per row, so those of the row before must go first.
        service.clearLog();
        service.injectFault(pdfPath(), Fault::withStatus(403), row.expiries);
        const auto card = makeCard(QStringLiteral("template"));
        EXPECT_EQ(load(*card), row.result) << row.expiries;
        // Two of each in both rows: the first view and download, then the renewed view and the
        // second download. With two expiries a third try would show up here.
        EXPECT_EQ(service.requestsTo(viewPath(QStringLiteral("template"))).size(), 2) << row.expiries;
        EXPECT_EQ(service.requestsTo(pdfPath()).size(), 2) << row.expiries;
        // True when an error is expected, as the optional then holds a value.
        if (row.result)
            EXPECT_EQ(messageOf(*card), QStringLiteral("Couldn't open the document."));
        else
            EXPECT_EQ(card->titleText(), QStringLiteral("Untitled template"));
    }
}

// A reading document that also has a PDF loads without downloading it; the first switch to PDF
// mode does that. The mode changes only once the download succeeds, so a failure leaves the text
// showing.
TEST_F(DocumentCardTest, TheReadingDocumentsPdfOpensOnDemand)
{
    setView(viewJson("submission", "reading", "Lease", kRev, someBlocks(), storePdf(leasePdf())));
    auto card = makeCard();
    ASSERT_EQ(load(*card), std::nullopt);
    EXPECT_FALSE(card->readingButton()->isHidden());
    EXPECT_FALSE(card->pdfButton()->isHidden());
    EXPECT_FALSE(card->pdfDocument());

    // Failures are toasts; an expired link is renewed once.
    service.injectFault(pdfPath(), Fault::withStatus(404));
    // Returns before the download has ended, hence the toast checked at once and the polling after
    // it.
    card->switchMode(Mode::Pdf);
    EXPECT_EQ(toastText(*card), QStringLiteral("Opening the PDF…"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return toastText(*card) == QStringLiteral("Couldn't open the document."); }, 10000));
    EXPECT_EQ(card->mode(), Mode::Reading);

    // From here the log holds only what the second switch asks for, so the single view request
    // counted below is the renewal of the link.
    service.clearLog();
    service.injectFault(pdfPath(), Fault::withStatus(403));
    card->switchMode(Mode::Pdf);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->mode() == Mode::Pdf; }, 10000));
    EXPECT_EQ(service.requestsTo(viewPath()).size(), 1);
    ASSERT_TRUE(card->pdfDocument());
    EXPECT_FALSE(card->resolver()); // only shown
    card->switchMode(Mode::Reading);
    EXPECT_EQ(card->mode(), Mode::Reading);
    EXPECT_FALSE(card->pdfView()->isVisible());

    // A reload during the download drops it without a toast.
    card = makeCard();
    ASSERT_EQ(load(*card), std::nullopt);
    // Long enough for the reload below to overtake the download.
    service.injectFault(pdfPath(), Fault::delayed(std::chrono::milliseconds(500)));
    card->switchMode(Mode::Pdf);
    EXPECT_EQ(load(*card), std::nullopt);
    scheduler.advance(std::chrono::seconds(2)); // the first toast goes
    // Real time past the 500 ms delay, so the dropped download has had its chance to arrive before
    // the card is checked.
    QTest::qWait(1000);
    EXPECT_EQ(card->mode(), Mode::Reading);
    EXPECT_FALSE(card->pdfDocument());
    EXPECT_EQ(toastText(*card), QString());
}

// A load, a banner's timer and a toast's timer are all pending when the card is torn down. None
// may touch it afterwards, so the card must stay exactly as it was at that moment.
TEST_F(DocumentCardTest, NothingChangesAfterTearDown)
{
    setView(viewJson("submission", "reading", "Lease", kRev, someBlocks()));
    const auto card = makeCard();
    service.injectFault(viewPath(), Fault::delayed(std::chrono::milliseconds(300)));
    QCoro::Task<std::optional<SpatialDocLoadError>> late = card->load();
    card->showBanner(QStringLiteral("A banner"), false);
    card->showToast(QStringLiteral("A toast"));
    card->tearDown();
    // The load still finishes, as whoever awaits it would otherwise hang, but it reports Failed
    // and applies nothing.
    EXPECT_EQ(QCoro::waitFor(late), SpatialDocLoadError::Failed);
    EXPECT_EQ(card->titleText(), QStringLiteral("Opening…"));
    EXPECT_FALSE(card->view());
    // Longer than the 5 s of a banner and the 1.5 s of a toast: both still show because their
    // timers no longer act.
    scheduler.advance(std::chrono::seconds(10));
    EXPECT_FALSE(card->banner()->isHidden());
    EXPECT_EQ(toastText(*card), QStringLiteral("A toast"));
}

// Clicking the pill starts a load like any other, and the unchanged revision means that only the
// status is refreshed.
TEST_F(DocumentCardTest, TheStatusPillReloads)
{
    setView(viewJson("submission", "reading", "Lease", kRev, someBlocks()));
    const auto card = makeCard();
    ASSERT_EQ(load(*card), std::nullopt);
    QJsonObject declined = viewJson("submission", "reading", "Lease", kRev, someBlocks());
    declined.insert("status", "declined");
    setView(declined);
    const int before = card->generation();
    QTest::mouseClick(card->statusBack(), Qt::LeftButton);
    // Goes up by exactly one within the click itself, so the load has started before any answer
    // arrives.
    EXPECT_EQ(card->generation(), before + 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return card->statusPill()->text() == QStringLiteral("Declined"); }, 10000));
    EXPECT_EQ(card->statusBack()->toolTip(), QStringLiteral("Reload the document"));
}

// A later toast or banner replaces the one before, and the timer of the replaced one must not end
// its successor early.
TEST_F(DocumentCardTest, ToastsAndBanners)
{
    const auto card = makeCard();
    card->showToast(QStringLiteral("First"));
    // The first toast is 0.5 s old when the second replaces it, so its own 1.5 s would run out
    // while the second still has 0.5 s to go.
    scheduler.advance(std::chrono::milliseconds(500));
    card->showToast(QStringLiteral("Second"));
    EXPECT_EQ(toastText(*card), QStringLiteral("Second"));
    int shown = 0;
    // Looks through the whole card for a visible label that still says "First"; each match adds
    // one, so zero means the old toast is gone and not just covered.
    for (const QWidget* child : card->findChildren<QWidget*>()) {
        const auto* label = qobject_cast<const nuvaro::spatial::SpatialLabel*>(child);
        shown += label && label->isVisible() && label->text().plainText() == QStringLiteral("First");
    }
    EXPECT_EQ(shown, 0);
    // Centred at the bottom, 52 points up.
    EXPECT_EQ(card->toastView()->y(), card->height() - 52);
    // Integer centres are rounded, so one point of difference is allowed.
    EXPECT_LE(std::abs(card->toastView()->geometry().center().x() - card->width() / 2), 1);
    EXPECT_EQ(lastAnnouncement(), QStringLiteral("Second"));
    // 1499 ms after the second toast appeared it still shows; 2 ms later, at 1501 ms, its 1.5 s
    // are over.
    scheduler.advance(std::chrono::milliseconds(1499));
    EXPECT_EQ(toastText(*card), QStringLiteral("Second"));
    scheduler.advance(std::chrono::milliseconds(2));
    // Lets pending events run before the toast is read.
    QTest::qWait(0);
    EXPECT_EQ(toastText(*card), QString());

    // A banner replaced by a sticky one stays.
    card->showBanner(QStringLiteral("For a while"), false);
    card->showBanner(QStringLiteral("For good"), true);
    // Past the 5 s of the replaced banner, whose timer would hide the sticky one if it were still
    // running.
    scheduler.advance(std::chrono::seconds(6));
    EXPECT_FALSE(card->banner()->isHidden());
    EXPECT_EQ(card->banner()->text(), QStringLiteral("For good"));
}

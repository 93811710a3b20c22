// The document card between asking for a document and showing it: the
// overlays, the load flow, accepting a document, the banner, the toast and
// the tear-down.
#include "spatial/documents/SpatialDocumentCardView.h"

#include "platform/AppLog.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfView.h"
#include "spatial/documents/SpatialDocumentCardRules.h"
#include "spatial/documents/SpatialPDFResolver.h"
#include "spatial/items/SpatialLinks.h"
#include "spatial/items/SpatialPillButton.h"
#include "spatial/items/SpatialProgressViews.h"
#include "spatial/items/SpatialUI.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QTextEdit>

#include <cmath>

namespace nuvaro::spatial {

namespace Rules = SpatialDocumentCardRules;
using Error = SpatialDocLoadError;
using platform::pdf::PdfDocument;
using platform::pdf::PdfOpenFailure;

// Covers the body with a loading or an error overlay, replacing the one before. When loading is
// true, an error passed along is ignored.
void SpatialDocumentCardView::showState(bool loading, std::optional<SpatialDocLoadError> error)
{
    if (m_stateView) {
        m_stateView->hide();
        // Deleted later, not at once: Retry reaches this method through reload and load while its
        // own press handler, inside this overlay, is still running.
        m_stateView->deleteLater();
    }
    auto* overlay = new SpatialFlippedView(m_content);
    overlay->setGeometry(m_body->geometry());
    const int width = m_body->width();
    const int height = m_body->height();
    if (loading) {
        // The overlay owns its children, so deleting it later clears everything built here.
        new SpatialSkeletonView(QRect(40, 48, std::min(width - 80, 420), 90), overlay);
        auto* opening = new QLabel(tr("Opening…"), overlay);
        opening->setTextFormat(Qt::PlainText);
        opening->setFont(SpatialUI::font(16, QFont::Medium));
        QPalette palette = opening->palette();
        palette.setColor(QPalette::WindowText, SpatialUI::secondary());
        opening->setPalette(palette);
        opening->adjustSize();
        opening->move(40, 16);
    } else if (error) {
        const QString message = SpatialDocLoadErrors::message(*error);
        SpatialLabel* label = SpatialUI::label(
            SpatialUI::attributed(message, SpatialUI::font(18, QFont::Medium), SpatialUI::primary(), 1.2, 0,
                                  Qt::AlignHCenter),
            overlay);
        const int messageWidth = std::min(width - 60, 460);
        // The height depends on the wrapping, so it is measured at the final width, which is at
        // most 460 pixels.
        const int messageHeight = int(SpatialUI::height(label, messageWidth));
        label->setGeometry(int((width - messageWidth) * 0.5), int(height * 0.32), messageWidth, messageHeight);

        QList<SpatialPillButton*> buttons;
        const auto button = [&](const QString& title, const QString& symbol) {
            auto* b = new SpatialPillButton(title, symbol, SpatialPillButton::Style::glass(), 40, 15, std::nullopt,
                                            overlay);
            buttons.append(b);
            return b;
        };
        switch (Rules::errorButton(*error, m_source)) {
        case Rules::ErrorButton::Retry:
            button(tr("Retry"), QStringLiteral("arrow.clockwise"))->onPress = [this] { reload(); };
            break;
        case Rules::ErrorButton::OpenInApp:
            // Without a signed link there is no button, and the message stands alone. The link is
            // captured by value because it has to outlive this call.
            if (const std::optional<QUrl> link = SpatialLinks::signDocument(m_docId)) {
                button(tr("Open in Nuvaro"), QStringLiteral("arrow.up.forward.app"))->onPress = [this, url = *link] {
                    if (onOpenInApp)
                        onOpenInApp(url);
                };
            }
            break;
        case Rules::ErrorButton::None:
            break;
        }
        // The total counts a gap of 10 after the last button too, and the + 10 below takes it out
        // again. Two buttons of 100 in a width of 500 give a total of 220 and x = 145, so the row
        // runs from 145 to 355.
        int total = 0;
        for (SpatialPillButton* b : buttons)
            total += b->width() + 10;
        int x = int((width - total + 10) * 0.5);
        for (SpatialPillButton* b : buttons) {
            // QRect's bottom() is the last row inside the label, so + 1 steps past it and 20 is
            // the real gap.
            b->move(x, label->geometry().bottom() + 1 + 20);
            x += b->width() + 10;
        }
        announce(message);
    }
    // Keeps the banner readable above the overlay.
    overlay->stackUnder(m_banner);
    overlay->show();
    m_stateView = overlay;
    if (error && !loading)
        appLog(QStringLiteral("spatial doc: state ") + Rules::errorName(*error));
}

// Fades the overlay out, or removes it at once under reduced motion.
void SpatialDocumentCardView::hideState()
{
    if (!m_stateView)
        return;
    QWidget* overlay = m_stateView;
    // Let go before the fade, so a showState during those 200 ms builds its own overlay and leaves
    // the fading one to delete itself.
    m_stateView = nullptr;
    if (SpatialUI::reduceMotion()) {
        overlay->deleteLater();
        return;
    }
    auto* opacity = new QGraphicsOpacityEffect(overlay);
    overlay->setGraphicsEffect(opacity);
    // The animation belongs to the overlay and goes with it when the finished signal deletes it.
    auto* fade = new QPropertyAnimation(opacity, "opacity", overlay);
    fade->setDuration(200);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, overlay, &QObject::deleteLater);
    fade->start();
}

// An error takes over the body only while nothing has been loaded. With a document on show it is a
// passing banner, and the document stays usable.
void SpatialDocumentCardView::report(SpatialDocLoadError error)
{
    if (!m_view)
        showState(false, error);
    else
        showBanner(SpatialDocLoadErrors::message(error), false);
}

// The result is dropped because load has already shown its errors by way of report or apply.
void SpatialDocumentCardView::reload()
{
    QCoro::connect(load(), this, [](const std::optional<SpatialDocLoadError>&) {});
}

// Fetches the view, then the PDF bytes if the document is not a reading one, and hands both to
// apply. A load overtaken by a newer one, or by tearDown, returns Failed without showing anything.
QCoro::Task<std::optional<SpatialDocLoadError>> SpatialDocumentCardView::load()
{
    // The card may go while a request runs: only this pointer is read
    // after each wait, and the loader is kept alive by the frame.
    const QPointer<SpatialDocumentCardView> self(this);
    const std::shared_ptr<const SpatialDocumentLoader> loader = m_loader;
    const QString id = m_docId;
    const QString source = m_source;
    // Each load takes a new number. After every wait, current() checks that the card still exists,
    // is not torn down and has not started another load; self is tested first because the other
    // checks read through it.
    const int generation = ++m_generation;
    const auto current = [&] { return self && !self->m_tornDown && self->m_generation == generation; };
    if (!m_view)
        showState(true, std::nullopt);

    const platform::Result<SpatialDocView, Error> viewed = co_await loader->view(id, source);
    if (!current())
        co_return Error::Failed;
    if (!viewed.ok()) {
        report(viewed.error());
        co_return viewed.error();
    }
    const SpatialDocView view = viewed.value();
    // The same revision is already on show, so only the details are refreshed. The marks and the
    // built body survive such a reload.
    if (m_view && m_view->rev == view.rev && (view.isReading() || m_pdfData)) {
        applyMeta(view);
        co_return std::nullopt;
    }
    if (view.isReading() || !view.pdf)
        co_return apply(view, std::nullopt);

    const SpatialDocView::PDF pdf = *view.pdf;
    const platform::Result<QByteArray, Error> downloaded = co_await loader->download(pdf);
    if (!current())
        co_return Error::Failed;
    if (downloaded.ok())
        co_return apply(view, downloaded.value());
    // An expired link is the one download error worth a second try; the others are reported at
    // once.
    if (downloaded.error() != Error::LinkExpired) {
        report(downloaded.error());
        co_return downloaded.error();
    }

    // The link ran out: one new view for a fresh link.
    const platform::Result<SpatialDocView, Error> renewed = co_await loader->view(id, source);
    if (!current())
        co_return Error::Failed;
    if (!renewed.ok() || !renewed.value().pdf) {
        report(Error::Failed);
        co_return Error::Failed;
    }
    // The bytes come from the renewed link, so the renewed view goes with them to apply, and not
    // the first one.
    const SpatialDocView fresh = renewed.value();
    const SpatialDocView::PDF freshPdf = *fresh.pdf;
    const platform::Result<QByteArray, Error> again = co_await loader->download(freshPdf);
    if (!current())
        co_return Error::Failed;
    if (!again.ok()) {
        // There is no third try: a second expiry is reported as a plain failure.
        const Error error = again.error() == Error::LinkExpired ? Error::Failed : again.error();
        report(error);
        co_return error;
    }
    co_return apply(fresh, again.value());
}

// Takes over a view whose content is unchanged. Setting the fetch time matters because openPDF
// judges the age of the link by it.
void SpatialDocumentCardView::applyMeta(const SpatialDocView& view)
{
    m_view = view;
    m_viewFetchedAt = platform::Scheduler::current().now();
    m_statusPill->setText(Rules::statusText(view.status));
    updateAccessibility();
    layoutContent();
}

// Makes the view, and its PDF if there is one, the document on show. It returns the reason for a
// refusal, or nothing on success.
std::optional<SpatialDocLoadError> SpatialDocumentCardView::apply(const SpatialDocView& view,
                                                                  std::optional<QByteArray> pdfData)
{
    // Worked out before m_view is replaced below. It is false for the first document, which has no
    // earlier revision to differ from.
    const bool changed = m_view && m_view->rev != view.rev;
    if (pdfData) {
        PdfOpenFailure failure = PdfOpenFailure::Unreadable;
        std::shared_ptr<const PdfDocument> document = PdfDocument::open(*pdfData, &failure);
        std::optional<Error> refused;
        if (!document)
            refused = failure == PdfOpenFailure::Locked ? Error::Encrypted : Error::Invalid;
        else if (document->pageCount() > SpatialDocView::maxPages)
            refused = Error::TooLarge;
        // A locked, unreadable or too long PDF is refused before the document members change, so
        // the earlier document is still held under the error overlay. A PDF of exactly maxPages is
        // accepted.
        if (refused) {
            showState(false, *refused);
            return refused;
        }
        m_pdfData = *pdfData;
        m_pdfDocument = document;
        m_resolver = std::make_unique<SpatialPDFResolver>(document, *pdfData);
        // Either the kind sent with the view or the resolver's own look at the pages is enough.
        // highlight then falls back to whole pages.
        m_isScan = view.kind == QLatin1String("scan") || m_resolver->looksScanned();
    } else {
        m_pdfData.reset();
        m_pdfDocument.reset();
        m_resolver.reset();
        m_isScan = false;
    }
    m_view = view;
    m_viewFetchedAt = platform::Scheduler::current().now();

    // Marks hold positions in the old text, so they can't be carried over to new content.
    m_marks.clear();
    m_markCursor.reset();
    drawMarks();
    updateHighlightBar();
    clearSelection();
    if (changed)
        showBanner(tr("This document changed. Highlights were cleared."), false);

    m_titleText = Rules::title(m_source, view);
    const QString status = Rules::statusText(view.status);
    m_statusPill->setText(status);
    m_statusBack->show();
    m_statusBack->setAccessibleName(tr("Status: %1. Reload").arg(status));
    // The two mode buttons are of use only when there is something to switch between.
    const bool bothModes = view.isReading() && view.pdf;
    m_readingButton->setVisible(bothModes);
    m_pdfButton->setVisible(bothModes);
    m_openPDFButton->setVisible(view.pdf.has_value());
    hideState();

    if (view.isReading()) {
        buildReading(view.reading.value_or(QList<SpatialDocView::Block>()));
        setMode(Mode::Reading);
    } else {
        buildPDF();
        setMode(Mode::Pdf);
        if (m_isScan)
            showBanner(tr("This PDF is a scan, so its text can't be selected or searched, and Kova can't point at "
                          "passages in it."),
                       true);
    }
    updateAccessibility();
    layoutContent();
    announce(tr("Opened %1").arg(view.name));
    // Pages when a PDF is open, otherwise reading blocks, otherwise 0.
    const qsizetype count = m_pdfDocument ? m_pdfDocument->pageCount() : view.reading ? view.reading->size() : 0;
    appLog(QStringLiteral("spatial doc: opened (%1, %2 %3)")
               .arg(view.kind)
               .arg(count)
               .arg(view.isReading() ? QStringLiteral("blocks") : QStringLiteral("pages")));
    if (onSelectionChange)
        onSelectionChange();
    return std::nullopt;
}

// Shows the text in place of any earlier banner. A banner that isn't sticky hides after five
// seconds.
void SpatialDocumentCardView::showBanner(const QString& text, bool sticky)
{
    // The timer of an earlier banner would otherwise hide this one too soon, even a sticky one.
    m_bannerTask.cancel();
    m_banner->setText(text);
    m_banner->show();
    m_banner->raise();
    announce(text);
    if (!sticky)
        m_bannerTask = platform::Scheduler::current().after(std::chrono::seconds(5), this, [this] { m_banner->hide(); });
}

// Shows a short message for 1.5 seconds; a new toast replaces the one before it.
void SpatialDocumentCardView::showToast(const QString& text)
{
    if (m_toastView) {
        m_toastView->hide();
        m_toastView->deleteLater();
    }
    m_toastTask.cancel();
    const platform::RichText styled =
        SpatialUI::attributed(text, SpatialUI::font(14, QFont::DemiBold), Qt::white, 1.0, 0, Qt::AlignLeft);
    const int textWidth = int(SpatialUI::width(styled, 10000));
    // 18 pixels of padding on each side. The label fits the height of 30 as 6 + 18 + 6.
    const int toastWidth = textWidth + 36;
    auto* toast = new QWidget(m_content);
    toast->setAttribute(Qt::WA_StyledBackground);
    toast->setStyleSheet(QStringLiteral("background: rgba(20, 20, 20, 217); border-radius: 15px;"));
    toast->setGeometry(int(std::round((width() - toastWidth) * 0.5)), height() - 52, toastWidth, 30);
    SpatialLabel* label = SpatialUI::label(styled, toast);
    label->setGeometry(18, 6, textWidth, 18);
    toast->show();
    toast->raise();
    m_toastView = toast;
    announce(text);
    m_toastTask = platform::Scheduler::current().after(std::chrono::milliseconds(1500), toast,
                                                        [toast] { toast->deleteLater(); });
}

// Drops the document and stops the pending work while the card object may live on.
void SpatialDocumentCardView::tearDown()
{
    // Ends loads and highlights in flight: both compare the generation after their waits.
    ++m_generation;
    m_tornDown = true;
    m_bannerTask.cancel();
    m_toastTask.cancel();
    // The view lets go of the document before the card resets its own reference.
    if (m_pdfView)
        m_pdfView->clearDocument();
    m_pdfDocument.reset();
    m_pdfData.reset();
    m_resolver.reset();
    if (m_textView)
        m_textView->document()->clear();
    // The deferred scroll holds a copy of a mark and a pointer to the card, so both its timer and
    // its closure are dropped.
    m_pendingScrollTask.cancel();
    m_pendingScroll = nullptr;
    m_selectionTask.cancel();
    m_chipTask.cancel();
    // The pointer is empty when the chip has already gone, and deleting null does nothing.
    delete m_chip.data();
    m_marks.clear();
    m_markCursor.reset();
    m_selectionPayload.reset();
}

} // namespace nuvaro::spatial

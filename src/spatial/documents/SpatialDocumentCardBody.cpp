// The document card's body: the reading text and the PDF pages, and the
// switch between them.
#include "spatial/documents/SpatialDocumentCardView.h"

#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfView.h"
#include "spatial/documents/SpatialReadingText.h"
#include "spatial/documents/SpatialReadingTextView.h"
#include "spatial/items/SpatialPillButton.h"
#include "spatial/items/SpatialUI.h"

#include <QGraphicsOpacityEffect>
#include <QScrollBar>
#include <QTextEdit>
#include <QTextFrame>

namespace nuvaro::spatial {

using Error = SpatialDocLoadError;
using platform::pdf::PdfDocument;
using platform::pdf::PdfView;

namespace {

// A whole widget drawn at `alpha`, through an opacity effect of its own.
void setAlpha(QWidget* widget, qreal alpha)
{
    // The effect is reused on later calls. An effect of another kind would be replaced, and
    // setGraphicsEffect() deletes the one it replaces.
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
    if (!effect) {
        effect = new QGraphicsOpacityEffect(widget);
        widget->setGraphicsEffect(effect);
    }
    effect->setOpacity(alpha);
}

} // namespace

// Creates the reading text view once, on the first buildReading(); after that only its document
// changes.
void SpatialDocumentCardView::makeReadingView()
{
    auto* text = new SpatialReadingTextView(m_body);
    // onBodyCancel is looked up when the cancel happens, so it may be set or changed after the
    // view was made.
    text->onCancel = [this] {
        if (onBodyCancel)
            onBodyCancel();
    };
    m_textView = text;
    m_textView->setReadOnly(true);
    m_textView->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_textView->setAcceptRichText(false);
    m_textView->setFrameShape(QFrame::NoFrame);
    m_textView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_textView->setAccessibleName(tr("Document text"));
    m_textView->viewport()->setAutoFillBackground(false);
    m_textView->setAttribute(Qt::WA_TranslucentBackground);
    m_textView->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
    QPalette palette = m_textView->palette();
    QColor selection = palette.color(QPalette::Highlight);
    selection.setAlphaF(0.6f);
    palette.setColor(QPalette::Highlight, selection);
    palette.setColor(QPalette::HighlightedText, SpatialUI::primary());
    m_textView->setPalette(palette);
    m_textView->setGeometry(QRect(QPoint(0, 0), m_body->size()));
    // A new child widget lies on top of its siblings; without this the text would cover the tag
    // layer.
    m_textView->stackUnder(m_tagLayer);
    m_textView->show();
    connect(m_textView->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { contentScrolled(); });
    connect(m_textView, &QTextEdit::selectionChanged, this, [this] { selectionChanged(); });
}

void SpatialDocumentCardView::buildReading(const QList<SpatialDocView::Block>& blocks)
{
    // The view must exist first, because the blocks are written into the document it owns.
    if (!m_textView)
        makeReadingView();
    QTextDocument* document = m_textView->document();
    m_blockRanges =
        SpatialReadingText::build(*document, blocks, m_readingScale, m_source == QLatin1String("template"));
    // The text's inset inside the body.
    QTextFrameFormat frame = document->rootFrame()->frameFormat();
    // frameFormat() gives a copy: only the margins change in it, and nothing takes effect until it
    // is set back on the root frame.
    frame.setLeftMargin(44);
    frame.setRightMargin(44);
    frame.setTopMargin(28);
    frame.setBottomMargin(28);
    document->rootFrame()->setFrameFormat(frame);
    // A fresh cursor at the start drops the previous caret and selection, and the text begins at
    // its top.
    QTextCursor start(document);
    m_textView->setTextCursor(start);
    m_textView->verticalScrollBar()->setValue(0);
}

void SpatialDocumentCardView::makePDFView()
{
    m_pdfView = new PdfView(m_body);
    m_pdfView->onCancel = [this] {
        if (onBodyCancel)
            onBodyCancel();
    };
    // Links inside a document lead elsewhere: they are never followed.
    connect(m_pdfView, &PdfView::linkClicked, this, [this] { showToast(tr("Links in documents don't open here")); });
    m_pdfView->setGeometry(QRect(QPoint(0, 0), m_body->size()));
    m_pdfView->stackUnder(m_tagLayer);
    m_pdfView->show();
    connect(m_pdfView, &PdfView::scaleChanged, this, [this] { contentScrolled(); });
    connect(m_pdfView, &PdfView::scrolled, this, [this] { contentScrolled(); });
    connect(m_pdfView, &PdfView::selectionChanged, this, [this] { selectionChanged(); });
}

// Needs both the opened document and its bytes, and does nothing while either is missing. Callers
// set these members first and call setMode() afterwards, since this function leaves the mode
// alone.
void SpatialDocumentCardView::buildPDF()
{
    if (!m_pdfDocument || !m_pdfData)
        return;
    if (!m_pdfView)
        makePDFView();
    // The view opens its own document from the bytes: Poppler documents
    // are used by one thread each.
    m_pdfView->setDocumentData(*m_pdfData);
    m_pdfView->setAutoScale(true);
}

// Shows the view of `mode` and hides the other. It does not create a view, so the caller builds
// the one it wants shown beforehand. Unlike switchMode(), it runs through even when the mode is
// already the current one.
void SpatialDocumentCardView::setMode(Mode mode)
{
    m_mode = mode;
    // Either view may not have been made yet, as the PDF view is created only when a PDF is built.
    if (m_textView)
        m_textView->setVisible(mode == Mode::Reading);
    if (m_pdfView)
        m_pdfView->setVisible(mode == Mode::Pdf);
    // The current mode's button reads as selected.
    m_readingButton->setAccessibleDescription(mode == Mode::Reading ? tr("selected") : QString());
    m_pdfButton->setAccessibleDescription(mode == Mode::Pdf ? tr("selected") : QString());
    setAlpha(m_readingButton, mode == Mode::Reading ? 1.0 : 0.55);
    setAlpha(m_pdfButton, mode == Mode::Pdf ? 1.0 : 0.55);
    // Find and selection end with each call, and the tags are placed again for the view now shown.
    closeFind();
    clearSelection();
    repositionTags();
    layoutContent();
}

// Handles the user's choice between text and pages, which exists only for a loaded document of
// kind "reading". An open PDF is shown at once; otherwise it is downloaded first and the text
// stays visible meanwhile. Without a PDF nothing happens.
void SpatialDocumentCardView::switchMode(Mode mode)
{
    if (mode == m_mode || !m_view || !m_view->isReading())
        return;
    if (mode == Mode::Reading) {
        setMode(Mode::Reading);
        return;
    }
    if (m_pdfDocument) {
        if (!m_pdfView)
            buildPDF();
        setMode(Mode::Pdf);
        return;
    }
    if (m_view->pdf)
        QCoro::connect(openPDFOnDemand(*m_view->pdf), this, [] {});
}

// Downloads the PDF of a reading document, renews an expired link once, then opens and shows it.
// `pdf` is taken by value because the coroutine outlives the caller's expression, and a reference
// into m_view could dangle after the first co_await.
QCoro::Task<> SpatialDocumentCardView::openPDFOnDemand(SpatialDocView::PDF pdf)
{
    // The card may be deleted or move on to other content while the task waits. What the waiting
    // part needs is therefore copied here, and the shared pointer keeps the loader alive without
    // the card.
    const QPointer<SpatialDocumentCardView> self(this);
    const std::shared_ptr<const SpatialDocumentLoader> loader = m_loader;
    const QString id = m_docId;
    const QString source = m_source;
    const int generation = m_generation;
    // `self` is tested first, since the members may be read only while the card exists.
    const auto current = [&] { return self && !self->m_tornDown && self->m_generation == generation; };
    showToast(tr("Opening the PDF…"));

    platform::Result<QByteArray, Error> downloaded = co_await loader->download(pdf);
    // An expired link is the one error worth a second try: the view is fetched again for a new
    // address. This part uses only the local copies, so it can run on without the card.
    if (!downloaded.ok() && downloaded.error() == Error::LinkExpired) {
        const platform::Result<SpatialDocView, Error> renewed = co_await loader->view(id, source);
        if (!renewed.ok() || !renewed.value().pdf) {
            if (current())
                showToast(tr("Couldn't open the PDF"));
            co_return;
        }
        const SpatialDocView::PDF fresh = *renewed.value().pdf;
        downloaded = co_await loader->download(fresh);
    }
    // No co_await follows, so this one check covers the member access in the rest of the function.
    if (!current())
        co_return;
    if (!downloaded.ok()) {
        // An expired link at this point means that the renewed one failed as well, so it gets the
        // general message.
        showToast(downloaded.error() == Error::LinkExpired ? tr("Couldn't open the PDF")
                                                           : SpatialDocLoadErrors::message(downloaded.error()));
        co_return;
    }
    // Opened into a local first: if the bytes are not a usable PDF, the card's members and mode
    // stay as they were.
    std::shared_ptr<const PdfDocument> document = PdfDocument::open(downloaded.value());
    if (!document) {
        showToast(tr("Couldn't open the PDF"));
        co_return;
    }
    // Only shown: a reading document's marks stay on its reading text.
    m_pdfData = downloaded.value();
    m_pdfDocument = std::move(document);
    // The order matters: buildPDF() returns early unless both members are set, and setMode() can
    // show the PDF view only once it has been made.
    buildPDF();
    setMode(Mode::Pdf);
}

} // namespace nuvaro::spatial

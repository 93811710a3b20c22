#pragma once

#include "spatial/documents/SpatialDocEffect.h"
#include "spatial/documents/SpatialDocResult.h"
#include "spatial/documents/SpatialDocView.h"
#include "spatial/documents/SpatialDocumentLoader.h"
#include "spatial/documents/SpatialSelectionChip.h"
#include "spatial/documents/SpatialSkeleton.h"

#include "platform/Scheduler.h"
#include "platform/pdf/PdfSelection.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QKeyEvent;
class QTextEdit;

namespace nuvaro::platform::pdf {
class PdfDocument;
class PdfView;
} // namespace nuvaro::platform::pdf

namespace nuvaro::spatial {

class SpatialPDFResolver;
class SpatialPillButton;
class SpatialSymbolView;

// The docked document card of Spatial Mode: one signing document (a
// submission or a template) fetched through the documents loader and shown
// as reading text or as PDF pages, with its header (kind, title, status
// pill), its button row (find, Reading and PDF, open PDF, close), the
// loading and error overlays, a banner over the body and toasts at the
// bottom. The owner calls load() (again at any time: the newest load wins)
// and tearDown() before it removes the card.
//
// Coordinates are the card's own (top left, y down). Every asynchronous
// step holds the card weakly and is dropped once a newer load or the
// tear-down raised the generation. Names and messages from the service are
// shown as plain text. Main thread only.
class SpatialDocumentCardView : public QWidget {
    Q_OBJECT
public:
    enum class Mode { Reading, Pdf };
    // The chrome above the body: the body starts here.
    static constexpr int headerHeight = 104;

    SpatialDocumentCardView(QString docId, QString source, std::shared_ptr<const SpatialDocumentLoader> loader,
                            const QRect& frame, QWidget* parent = nullptr);
    ~SpatialDocumentCardView() override;

    const QString& docId() const { return m_docId; }
    const QString& source() const { return m_source; }
    // The last view payload accepted or refreshed.
    const std::optional<SpatialDocView>& view() const { return m_view; }

    // Run by the Close button; by "Open in Nuvaro" with the document's link;
    // at the end of every accepted load and when the selection payload
    // changes.
    std::function<void()> onClose;
    std::function<void(const QUrl&)> onOpenInApp;
    std::function<void()> onSelectionChange;

    // Fetches the view payload (and the PDF of a PDF or scan document) and
    // shows the document: nothing on success, else the error shown (in the
    // overlay while nothing is shown, else as a banner). A load overtaken by
    // a newer one, or by the tear-down, returns Failed and changes nothing.
    // The same revision again only refreshes the status; a PDF link that
    // expired is renewed once through a new view request.
    QCoro::Task<std::optional<SpatialDocLoadError>> load();
    // Stops everything asynchronous of the card and frees the document.
    void tearDown();

    // The loading overlay, the error overlay with its buttons, or neither.
    void showState(bool loading, std::optional<SpatialDocLoadError> error);
    // A text over the body for 5 s (`sticky`: until the next banner).
    void showBanner(const QString& text, bool sticky);
    // A short line at the bottom for 1.5 s; a newer one replaces it at once.
    void showToast(const QString& text);

    // Accepts a view payload with its PDF's bytes, if any: a PDF that does
    // not open (Invalid), needs a password (Encrypted) or has more than 500
    // pages (TooLarge) shows its error over the body and leaves the earlier
    // document as it was.
    std::optional<SpatialDocLoadError> apply(const SpatialDocView& view, std::optional<QByteArray> pdfData);
    // A new payload of the same revision: status and accessibility only.
    void applyMeta(const SpatialDocView& view);

    // The body: the reading text rebuilt from `blocks`, the PDF shown, the
    // mode shown. switchMode() is the Reading and PDF buttons' action: a
    // reading document's PDF is downloaded on first use.
    void buildReading(const QList<SpatialDocView::Block>& blocks);
    void buildPDF();
    void setMode(Mode mode);
    void switchMode(Mode mode);
    Mode mode() const { return m_mode; }

    // One passage the assistant highlighted: a reading mark covers
    // `storageRange` of the reading text; a PDF mark covers `ranges` of its
    // page's text or, placed by rectangles, `boxes` (page space); a
    // page-only mark stands for its whole page.
    struct Mark {
        int number = 0;
        std::optional<QString> note;
        SpatialDocEffect::Style style = SpatialDocEffect::Style::Focus;
        int page = -1;
        QList<SpatialTextRange> ranges;
        QList<QRectF> boxes;
        std::optional<SpatialTextRange> storageRange;
        bool pageOnly = false;
    };

    // Carries out a highlight effect: every anchor placed becomes a
    // numbered mark (added after the shown ones, or in their place with
    // `replace`), the body scrolls to the first new one and the result says
    // what was found and what was not. Never fails; a document reloaded
    // while the PDF anchors were resolved gives load_failed and draws nothing.
    QCoro::Task<SpatialDocResult> highlight(SpatialDocEffect effect);
    void clearHighlights(bool notify = true);
    // +1 the next mark, -1 the previous, in page-then-position order, wrapping.
    void stepHighlight(int step);
    bool hasHighlights() const { return !m_marks.isEmpty(); }
    const QList<Mark>& marks() const { return m_marks; }
    std::optional<int> markCursor() const { return m_markCursor; }
    // The number tags and page bands shown now.
    const QList<QPointer<QWidget>>& tags() const { return m_tags; }
    QLabel* highlightText() const { return m_highlightText; }
    SpatialPillButton* prevButton() const { return m_prevButton; }
    SpatialPillButton* nextButton() const { return m_nextButton; }
    SpatialPillButton* clearMarksButton() const { return m_clearMarksButton; }
    // Brings the mark into view (after the mouse button is released, while
    // the user drags a selection) and, with `glow`, pulses its tag.
    void scrollTo(const Mark& mark, bool glow);
    // The mouse buttons held now; tests replace it.
    std::function<Qt::MouseButtons()> mouseButtons;

    // The marks (or the find results) drawn in the body, their tags rebuilt
    // and moved to their passages, the highlight bar brought up to date.
    void drawMarks();
    void updateHighlightBar();
    void repositionTags();
    // The find bar: searches the reading text or the PDF, ignoring case and
    // accents, for at most 1000 results, which take the place of the marks
    // while the bar is open. Return in the field steps through them once a
    // search for its text ran (Shift: backwards), Escape closes the bar.
    static constexpr int findLimit = 1000;
    void openFind();
    void closeFind();
    void toggleFind();
    void findNext(bool backward);
    bool isFindOpen() const { return m_isFindOpen; }
    QLabel* findCount() const { return m_findCount; }
    const QString& lastFindQuery() const { return m_lastFindQuery; }
    int findCursor() const { return m_findCursor; }
    const QList<SpatialTextRange>& findReading() const { return m_findReading; }
    const QList<platform::pdf::PdfHighlight>& findPDF() const { return m_findPDF; }

    // Space, Page Up and Down, Home, End and the up and down arrows scroll
    // the body (eased, unless the desktop asks for less motion): true when
    // the card scrolled for the key.
    bool scrollKey(const QKeyEvent& event);
    // > 0 zooms in, < 0 out, 0 back to the start: the PDF by 1.15 a step
    // (0.5 ... 4, 0 fits the width), the reading text by 0.1 (0.8 ... 1.6).
    void zoom(int step);
    qreal readingScale() const { return m_readingScale; }
    // Whether `object` is a widget of the card (the card included).
    bool holdsFocus(const QObject* object) const;
    void focusBody();
    // Run when Escape reaches the reading text or the PDF.
    std::function<void()> onBodyCancel;
    // Where the Open PDF button hands the document's link: the desktop's
    // handler of https links, unless the owner replaces it.
    std::function<void(const QUrl&)> openExternal;

    // The selection: 0.25 s after it last changed, and once the mouse
    // button is up, the passage selected in the reading text or the PDF
    // becomes the selection payload (else the document's contract payload)
    // and the chip shows beside it. onSelectionChange runs when the payload
    // changed; onChip when the user pressed one of the chip's assistant
    // actions (Copy the card handles), which are offered only while
    // kovaAvailable() answers true.
    enum class ChipAction { Ask, Amend, Message, Email };
    std::function<void(ChipAction)> onChip;
    std::function<bool()> kovaAvailable;
    bool hasSelection() const;
    SpatialSelectionChip* chip() const { return m_chip; }
    // Removes the selection in both bodies and the chip; the payload falls
    // back to the contract payload (none without a document).
    void clearSelection();
    // Places the chip above the selection's first line, or below it near the
    // top of the body, inside the body.
    void positionChip();

    void layoutContent();
    void updateAccessibility();
    // A spoken announcement for screen readers.
    void announce(const QString& text);

    // What the card holds and shows, for its owner and tests.
    int generation() const { return m_generation; }
    bool isScan() const { return m_isScan; }
    const QList<SpatialTextRange>& blockRanges() const { return m_blockRanges; }
    const std::shared_ptr<const platform::pdf::PdfDocument>& pdfDocument() const { return m_pdfDocument; }
    SpatialPDFResolver* resolver() const { return m_resolver.get(); }
    const std::optional<QJsonObject>& selectionPayload() const { return m_selectionPayload; }
    QString titleText() const { return m_titleText; }
    QLabel* kindLabel() const { return m_kindLabel; }
    QLabel* statusPill() const { return m_statusPill; }
    QWidget* statusBack() const { return m_statusBack; }
    QLabel* banner() const { return m_banner; }
    QWidget* stateView() const { return m_stateView; }
    QWidget* toastView() const { return m_toastView; }
    QWidget* body() const { return m_body; }
    QWidget* highlightBar() const { return m_highlightBar; }
    QLineEdit* findField() const { return m_findField; }
    QTextEdit* textView() const { return m_textView; }
    platform::pdf::PdfView* pdfView() const { return m_pdfView; }
    SpatialPillButton* findButton() const { return m_findButton; }
    SpatialPillButton* readingButton() const { return m_readingButton; }
    SpatialPillButton* pdfButton() const { return m_pdfButton; }
    SpatialPillButton* openPDFButton() const { return m_openPDFButton; }
    SpatialPillButton* closeButton() const { return m_closeButton; }
    // The error overlay's buttons, in their row.
    QList<SpatialPillButton*> stateButtons() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildChrome();
    void makeReadingView();
    void makePDFView();
    void hideState();
    void contentScrolled();
    void performScroll(const Mark& mark, bool glow);
    static QColor findColor();
    void selectionChanged();
    void waitForSelection(int sleeps);
    void captureSelection();
    void chipAction(int action);
    // Sets the payload; true when it differs from the one before.
    bool setPayload(std::optional<QJsonObject> payload);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void runFind(const QString& query);
    void showFindResult();
    void finishFind();
    QCoro::Task<> openPDF();
    void waitForRelease(int sleeps);
    void reload();
    // The PDF of a reading document, fetched for PDF mode.
    QCoro::Task<> openPDFOnDemand(SpatialDocView::PDF pdf);
    // A load's failure: the overlay while nothing is shown, else a banner.
    void report(SpatialDocLoadError error);

    QString m_docId;
    QString m_source;
    std::shared_ptr<const SpatialDocumentLoader> m_loader;
    std::optional<SpatialDocView> m_view;
    // When the view payload was fetched, on the scheduler's clock.
    std::chrono::milliseconds m_viewFetchedAt{0};
    int m_generation = 0;
    std::optional<QByteArray> m_pdfData;
    std::shared_ptr<const platform::pdf::PdfDocument> m_pdfDocument;
    std::unique_ptr<SpatialPDFResolver> m_resolver;
    bool m_isScan = false;
    Mode m_mode = Mode::Reading;
    QList<SpatialTextRange> m_blockRanges;
    qreal m_readingScale = 1.0;
    bool m_isFindOpen = false;
    bool m_tornDown = false;
    QList<Mark> m_marks;
    std::optional<int> m_markCursor;
    SpatialDocEffect::Style m_markStyle = SpatialDocEffect::Style::Focus;
    QList<QPointer<QWidget>> m_tags;
    std::function<void()> m_pendingScroll;
    platform::Scheduler::Handle m_pendingScrollTask;
    QList<platform::pdf::PdfHighlight> m_findPDF;
    QList<SpatialTextRange> m_findReading;
    int m_findCursor = 0;
    QString m_lastFindQuery;
    // The current result, painted brighter for a moment.
    std::optional<SpatialTextRange> m_findFlash;
    platform::Scheduler::Handle m_findFlashTask;
    std::optional<QJsonObject> m_selectionPayload;
    platform::Scheduler::Handle m_selectionTask;
    platform::Scheduler::Handle m_chipTask;
    QPointer<SpatialSelectionChip> m_chip;

    QWidget* m_glass = nullptr;
    QWidget* m_content = nullptr;
    SpatialSymbolView* m_kindIcon = nullptr;
    QLabel* m_kindLabel = nullptr;
    QLabel* m_titleLabel = nullptr;
    QString m_titleText;
    QWidget* m_statusBack = nullptr;
    QLabel* m_statusPill = nullptr;
    QWidget* m_highlightBar = nullptr;
    QLabel* m_highlightText = nullptr;
    SpatialPillButton* m_prevButton = nullptr;
    SpatialPillButton* m_nextButton = nullptr;
    SpatialPillButton* m_clearMarksButton = nullptr;
    QLineEdit* m_findField = nullptr;
    QLabel* m_findCount = nullptr;
    SpatialPillButton* m_findButton = nullptr;
    SpatialPillButton* m_readingButton = nullptr;
    SpatialPillButton* m_pdfButton = nullptr;
    SpatialPillButton* m_openPDFButton = nullptr;
    SpatialPillButton* m_closeButton = nullptr;
    QWidget* m_separator = nullptr;
    QWidget* m_body = nullptr;
    QWidget* m_tagLayer = nullptr;
    QLabel* m_banner = nullptr;
    platform::Scheduler::Handle m_bannerTask;
    QPointer<QWidget> m_stateView;
    QPointer<QWidget> m_toastView;
    platform::Scheduler::Handle m_toastTask;
    QTextEdit* m_textView = nullptr;
    platform::pdf::PdfView* m_pdfView = nullptr;
};

} // namespace nuvaro::spatial

#pragma once

#include "platform/pdf/PdfPageText.h"
#include "platform/pdf/PdfSelection.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfTileRenderer.h"

#include <QAbstractScrollArea>
#include <QHash>
#include <QSet>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace nuvaro::platform::pdf {

// A PDF shown as one continuous column of pages, with gaps and shadows, on a
// clear background, fitted to the width or at a scale of its own. Pages are
// drawn by tiles on a worker thread; a page not drawn yet at the current
// scale shows blank paper. The user selects text by dragging over it; the
// owner paints highlighted selections over the text and finds text in the
// whole document off the main thread. A click on a link is reported, never
// followed; annotations are shown as the file has them, never edited.
//
// Coordinates: "page space" is the PDF's own user space of a page (points,
// y upwards, before the page's rotation), as a PDF destination names a
// point; "view" coordinates are the viewport's.
class PdfView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    explicit PdfView(QWidget* parent = nullptr);
    ~PdfView() override;

    // Shows the PDF in `data`, from the top, dropping the selection, the
    // highlights and any find under way. False (and nothing shown) when the
    // bytes are no PDF or the document is locked.
    bool setDocumentData(const QByteArray& data);
    void clearDocument();
    bool hasDocument() const { return m_document != nullptr; }
    int pageCount() const { return int(m_pages.size()); }

    // Automatic scale fits the widest page to the viewport's width and
    // follows its size; setting a scale factor (view pixels per point,
    // clamped to 0.1 ... 10) turns it off.
    void setAutoScale(bool on);
    bool autoScale() const { return m_autoScale; }
    void setScaleFactor(double scale);
    double scaleFactor() const { return m_scale; }

    // The page's display box (its crop box) in page space; empty for a page
    // that does not exist.
    QRectF pageBounds(int page) const;
    QPointF viewFromPage(int page, QPointF pagePoint) const;
    QRectF viewFromPage(int page, const QRectF& pageRect) const;
    // The page at `viewPoint`, the nearest one in a gap; -1 without pages.
    int pageAt(QPointF viewPoint) const;
    QPointF pageFromView(int page, QPointF viewPoint) const;
    // Scrolls so that the page point lies at the view's top edge (and at its
    // left edge when the pages are wider than the view), as far as the
    // document reaches.
    void goTo(int page, QPointF pagePoint);
    // Scrolls so that the selection's first line shows, a little below the top.
    void goTo(const PdfSelection& selection);

    // The text of a page, built when first asked for and kept; empty for a
    // page that does not exist.
    PdfPageTextPtr pageText(int page);
    // A selection's text: its pieces joined by line breaks across pages.
    QString text(const PdfSelection& selection);
    // One rectangle per line of the selection on `page`, in page space.
    QList<QRectF> lineBounds(const PdfSelection& selection, int page);
    // The characters of a page whose middle lies in `pageRect` (page space),
    // as one selection from the first to the last of them.
    PdfSelection selectionInRect(int page, const QRectF& pageRect);

    // The user's selection; empty when there is none.
    const PdfSelection& selection() const { return m_selection; }
    void setSelection(const PdfSelection& selection);
    void clearSelection() { setSelection({}); }

    // The highlighted selections, painted in their colours under the text;
    // the list replaces the previous one.
    void setHighlights(const QList<PdfHighlight>& highlights);
    const QList<PdfHighlight>& highlights() const { return m_highlights; }

    // Finds `query` in every page, ignoring case, accents and line breaks,
    // on a thread of its own; the pages' texts it builds are kept. The
    // answer comes through findFinished() with the ticket returned here, at
    // most `limit` selections in document order. A newer find or a new
    // document cancels an older find: its answer never comes.
    quint64 find(const QString& query, int limit = 1000);
    void cancelFind();

    // Run when the user presses Escape in the view.
    std::function<void()> onCancel;

    // The drawn tiles kept, at most `bytes` of them (64 MiB at start) but
    // for those the view shows: the pages ahead are drawn early only as far
    // as the budget holds them.
    void setTileBudget(qint64 bytes);
    qint64 tileBytes() const { return m_tileBytes; }
    // Whether every tile the viewport shows now is drawn.
    bool isViewportDrawn() const;

Q_SIGNALS:
    void selectionChanged();
    void scaleChanged();
    void scrolled();
    void linkClicked(const nuvaro::platform::pdf::PdfLink& link);
    void findFinished(quint64 ticket, const QList<nuvaro::platform::pdf::PdfSelection>& matches);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    struct Page {
        PdfPageGeometry geometry;
        QRectF rect; // in the content, view pixels, at the current scale
        std::optional<QList<PdfLinkArea>> links;
    };
    struct Tile {
        QImage image;
        quint64 used = 0;
    };
    struct Cursor {
        int page = -1;
        int index = 0;
    };

    void layoutPages();
    void applyScale(double scale, bool automatic);
    double fitScale() const;
    double devicePixelsPerPoint() const;
    QPointF contentOrigin() const; // the viewport's top left in content pixels
    QRectF viewRectOfPage(int page) const;
    QPointF displayFromView(int page, QPointF viewPoint) const;
    QRectF viewFromDisplay(int page, const QRectF& displayRect) const;
    void paintPage(QPainter& painter, int page, const QRect& exposed);
    void paintSelection(QPainter& painter, int page, const PdfSelection& selection, const QColor& colour);
    // The tiles of the page under `area` (view coordinates), at the current scale.
    QList<PdfTileRenderer::Request> tilesShown(int page, const QRectF& area) const;
    // The same over every page under `area`.
    QList<PdfTileRenderer::Request> tilesIn(const QRectF& area) const;
    void askForTiles();
    void insertTile(const PdfTileKey& key, const QImage& image);
    void evictOverBudget();
    std::optional<PdfLink> linkAt(QPointF viewPoint);
    Cursor cursorAt(QPointF viewPoint);
    PdfSelection selectionBetween(Cursor a, Cursor b);
    void stopFind();

    std::unique_ptr<PdfDocument> m_document;
    QByteArray m_data;
    QList<Page> m_pages;
    QList<PdfPageTextPtr> m_texts;
    std::unique_ptr<PdfTileRenderer> m_renderer;
    QHash<PdfTileKey, Tile> m_tiles;
    QList<PdfTileRenderer::Request> m_requested;
    QSet<PdfTileKey> m_keep; // the tiles shown and about to be, as last painted
    qint64 m_tileBytes = 0;
    qint64 m_tileBudget = 64ll << 20;
    quint64 m_useClock = 0;
    bool m_autoScale = true;
    double m_scale = 1;
    QSizeF m_contentSize;

    PdfSelection m_selection;
    QList<PdfHighlight> m_highlights;
    std::optional<Cursor> m_dragAnchor;
    std::optional<PdfLink> m_pressedLink;

    quint64 m_findTicket = 0;
    std::shared_ptr<std::atomic_bool> m_findCancel;
    std::thread m_findThread;
};

} // namespace nuvaro::platform::pdf

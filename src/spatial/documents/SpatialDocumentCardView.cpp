/*
 * Builds the card's widgets once, in the constructor, and places them by hand in a single layout
 * pass that every resize repeats. buildChrome() creates the header, button row, highlight bar,
 * find field, body and banner and wires their buttons to the card's actions; layoutContent() then
 * derives each position from the card's size, the text widths and which buttons are hidden. The
 * chrome must exist before the first layout, which uses those pointers unchecked, while the text
 * view, PDF view and state overlay may still be null and are tested.
 */
#include "spatial/documents/SpatialDocumentCardView.h"

#include "platform/AppLog.h"
#include "platform/desktop/Announcer.h"
#include "platform/pdf/PdfDocument.h"
#include "platform/pdf/PdfView.h"
#include "spatial/documents/SpatialDocumentCardRules.h"
#include "spatial/documents/SpatialPDFResolver.h"
#include "spatial/items/SpatialKind.h"
#include "spatial/items/SpatialPillButton.h"
#include "spatial/items/SpatialUI.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTextEdit>

namespace nuvaro::spatial {

namespace Rules = SpatialDocumentCardRules;

namespace {

// The status pill's background: a click reloads the document.
class StatusBack final : public QWidget {
public:
    explicit StatusBack(QWidget* parent)
        : QWidget(parent)
    {
        // A plain QWidget subclass doesn't paint a style sheet background unless this attribute is
        // set.
        setAttribute(Qt::WA_StyledBackground);
        QColor fill = accent(SpatialKind::contract);
        fill.setAlphaF(0.28f);
        // HexArgb keeps the alpha in the colour string: 0.28 becomes the leading 47 of #47rrggbb.
        // The default name() would drop it and the pill would turn opaque.
        setStyleSheet(QStringLiteral("background: %1; border-radius: 12px;").arg(fill.name(QColor::HexArgb)));
        setCursor(Qt::PointingHandCursor);
        setToolTip(SpatialDocumentCardView::tr("Reload the document"));
    }
    std::function<void()> onClick;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        // Acts on release, so a press that is dragged off the pill before letting go does nothing.
        // An unset onClick is skipped because calling an empty std::function throws.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onClick)
            onClick();
    }
};

QLabel* plainLabel(const QFont& font, const QColor& colour, QWidget* parent)
{
    auto* label = new QLabel(parent);
    // QLabel's default AutoText would render a title or message that looks like HTML as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

SpatialPillButton* iconButton(const QString& symbol, qreal height, qreal fontSize, const QString& accessible,
                              QWidget* parent)
{
    return new SpatialPillButton(QString(), symbol, SpatialPillButton::Style::glass(), height, fontSize, accessible,
                                 parent);
}

} // namespace

SpatialDocumentCardView::SpatialDocumentCardView(QString docId, QString source,
                                                 std::shared_ptr<const SpatialDocumentLoader> loader,
                                                 const QRect& frame, QWidget* parent)
    : QWidget(parent)
    , m_docId(std::move(docId))
    , m_source(std::move(source))
    , m_loader(std::move(loader))
{
    // The replaceable hooks get working defaults first, so they can be called without a null test
    // even if the owner sets none. QUrl lower-cases the scheme, so the https comparison below also
    // accepts a link written with HTTPS.
    mouseButtons = [] { return QGuiApplication::mouseButtons(); };
    kovaAvailable = [] { return true; };
    openExternal = [](const QUrl& url) {
        // Only a web link leaves for the desktop's handler.
        if (url.scheme() == QLatin1String("https"))
            QDesktopServices::openUrl(url);
        else
            appLog(QStringLiteral("spatial doc: dropped a PDF link of scheme '%1'").arg(url.scheme()));
    };
    // Must come before buildChrome(), which sizes the glass from size(). Qt holds back the resize
    // event of a widget that isn't visible yet, so resizeEvent() doesn't reach layoutContent()
    // while the widget pointers are still null.
    setGeometry(frame);
    buildChrome();
    updateAccessibility();
    // Laid out first: the overlay takes the body's size.
    layoutContent();
    showState(true, std::nullopt);
    // Repeated because the first pass found m_stateView null and skipped it; an overlay made by
    // showState() gets its geometry here.
    layoutContent();
}

SpatialDocumentCardView::~SpatialDocumentCardView()
{
    m_bannerTask.cancel();
    m_toastTask.cancel();
    m_pendingScrollTask.cancel();
    m_selectionTask.cancel();
    m_chipTask.cancel();
}

// Called once, after the card has its size. Widgets are created without positions and belong to
// their Qt parents, so the raw member pointers are never deleted here. Siblings stack in creation
// order, so a child added later lies above earlier ones.
void SpatialDocumentCardView::buildChrome()
{
    const SpatialUI::Glass glass = SpatialUI::glass(QRect(QPoint(0, 0), size()), 28, std::nullopt, false, this);
    m_glass = glass.view;
    m_content = glass.content;

    m_kindIcon = SpatialUI::symbol(QStringLiteral("signature"), 18, QFont::DemiBold, accent(SpatialKind::contract),
                                   m_content);
    m_kindLabel = plainLabel(SpatialUI::font(13, QFont::DemiBold), SpatialUI::secondary(), m_content);
    m_kindLabel->setText(m_source == QLatin1String("template") ? tr("TEMPLATE") : tr("CONTRACT"));
    m_titleLabel = plainLabel(SpatialUI::font(20, QFont::DemiBold), SpatialUI::primary(), m_content);
    // The full title lives in m_titleText; the label only holds the elided copy that
    // layoutContent() writes. Text set on the label directly is overwritten by the next layout.
    m_titleText = tr("Opening…");

    auto* statusBack = new StatusBack(m_content);
    statusBack->onClick = [this] { reload(); };
    m_statusBack = statusBack;
    m_statusBack->hide();
    m_statusPill = plainLabel(SpatialUI::font(13, QFont::DemiBold), SpatialUI::primary(), m_statusBack);
    m_statusPill->setAlignment(Qt::AlignCenter);
    // The label covers most of the pill, so it lets the mouse through to m_statusBack, which owns
    // the click, the cursor and the tooltip.
    m_statusPill->setAttribute(Qt::WA_TransparentForMouseEvents);

    m_highlightBar = new QWidget(m_content);
    m_highlightText = plainLabel(SpatialUI::font(14, QFont::Medium), SpatialUI::primary(), m_highlightBar);
    m_prevButton = iconButton(QStringLiteral("chevron.left"), 30, 13, tr("Previous highlight"), m_highlightBar);
    m_nextButton = iconButton(QStringLiteral("chevron.right"), 30, 13, tr("Next highlight"), m_highlightBar);
    m_clearMarksButton = iconButton(QStringLiteral("xmark"), 30, 12, tr("Clear highlights"), m_highlightBar);
    m_prevButton->onPress = [this] { stepHighlight(-1); };
    m_nextButton->onPress = [this] { stepHighlight(+1); };
    m_clearMarksButton->onPress = [this] { clearHighlights(true); };
    m_highlightBar->hide();

    m_findField = new QLineEdit(m_content);
    m_findField->setPlaceholderText(tr("Find in document"));
    m_findField->setFont(SpatialUI::font(14, QFont::Normal));
    m_findField->setClearButtonEnabled(true);
    // Lets the card's eventFilter() see the field's keys before the line edit handles them.
    m_findField->installEventFilter(this);
    // Emptied (its clear button): the results go.
    connect(m_findField, &QLineEdit::textChanged, this, [this](const QString& text) {
        // Typing doesn't search from here; only a change to empty text does. The m_isFindOpen test
        // keeps a field emptied while the bar is closed from starting a search.
        if (text.isEmpty() && m_isFindOpen)
            runFind(text);
    });
    m_findField->hide();
    m_findCount = plainLabel(SpatialUI::font(13, QFont::Medium), SpatialUI::secondary(), m_content);
    m_findCount->hide();

    m_findButton = iconButton(QStringLiteral("magnifyingglass"), 32, 14, tr("Find in document"), m_content);
    m_readingButton = new SpatialPillButton(tr("Reading"), std::nullopt, SpatialPillButton::Style::glass(), 32, 13,
                                            std::nullopt, m_content);
    m_pdfButton = new SpatialPillButton(tr("PDF"), std::nullopt, SpatialPillButton::Style::glass(), 32, 13,
                                        std::nullopt, m_content);
    m_openPDFButton = iconButton(QStringLiteral("arrow.down.circle"), 32, 14, tr("Open PDF"), m_content);
    m_closeButton = iconButton(QStringLiteral("xmark"), 32, 14, tr("Close document"), m_content);
    m_findButton->onPress = [this] { toggleFind(); };
    // The press starts the coroutine and returns without waiting. With the card as context, the
    // empty continuation is dropped if the card is destroyed first.
    m_openPDFButton->onPress = [this] { QCoro::connect(openPDF(), this, [] {}); };
    m_readingButton->onPress = [this] { switchMode(Mode::Reading); };
    m_pdfButton->onPress = [this] { switchMode(Mode::Pdf); };
    m_closeButton->onPress = [this] {
        if (onClose)
            onClose();
    };
    // No document is open yet, so the first layout shares the row between find and close alone.
    m_readingButton->hide();
    m_pdfButton->hide();
    m_openPDFButton->hide();

    m_separator = new QWidget(m_content);
    m_separator->setAttribute(Qt::WA_StyledBackground);
    m_separator->setStyleSheet(QStringLiteral("background: rgba(255, 255, 255, 31);"));
    m_body = new QWidget(m_content);
    m_tagLayer = new QWidget(m_body);
    // The attribute also covers the layer's children, so tags lying over the text or pages don't
    // block selecting and scrolling beneath them.
    m_tagLayer->setAttribute(Qt::WA_TransparentForMouseEvents);

    // Created after m_body under the same parent, which is what puts it in front of the body.
    m_banner = plainLabel(SpatialUI::font(14, QFont::Medium), SpatialUI::primary(), m_content);
    m_banner->setAlignment(Qt::AlignCenter);
    m_banner->setWordWrap(true);
    m_banner->setAttribute(Qt::WA_StyledBackground);
    m_banner->setStyleSheet(QStringLiteral("background: rgba(26, 26, 26, 217); border-radius: 10px; color: %1;")
                                .arg(SpatialUI::primary().name(QColor::HexArgb)));
    m_banner->hide();
}

QList<SpatialPillButton*> SpatialDocumentCardView::stateButtons() const
{
    // Finds direct children only, so a button nested in an inner container of the overlay would be
    // missed. Without an overlay the list is empty.
    return m_stateView ? m_stateView->findChildren<SpatialPillButton*>(Qt::FindDirectChildrenOnly)
                       : QList<SpatialPillButton*>();
}

void SpatialDocumentCardView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutContent();
}

// Safe to repeat: it computes everything afresh from the current size, texts and hidden flags. Run
// it after changing a text or the visibility of a button, since nothing here watches for that.
void SpatialDocumentCardView::layoutContent()
{
    const int w = width();
    const int h = height();
    m_glass->setGeometry(0, 0, w, h);
    if (QWidget* inside = m_content->parentWidget())
        inside->setGeometry(0, 0, w, h);
    m_content->setGeometry(0, 0, w, h);

    m_kindIcon->setGeometry(22, 20, 22, 22);
    m_kindLabel->adjustSize();
    m_kindLabel->move(52, 22);

    m_statusPill->adjustSize();
    // Adds 11 px of padding on each side. A 60 px text gives an 82 px pill, which in a 600 px card
    // starts at x = 496 and ends 22 px from the edge.
    const int pill = m_statusPill->width() + 22;
    m_statusBack->setGeometry(w - 22 - pill, 18, pill, 26);
    m_statusPill->setGeometry(11, 4, pill - 22, 18);

    // QRect::right() is left + width - 1, hence the + 1. A 70 px kind label at 52 has right() 121,
    // so the title starts at 132. Its width ends 12 px before the pill, whose room is kept even
    // while it is hidden.
    const int titleX = m_kindLabel->geometry().right() + 1 + 10;
    const int titleWidth = std::max(m_statusBack->x() - 12 - titleX, 40);
    m_titleLabel->setGeometry(titleX, 16, titleWidth, 28);
    // Elides from the full text each time, so a widened card gets the cut letters back.
    m_titleLabel->setText(m_titleLabel->fontMetrics().elidedText(m_titleText, Qt::ElideRight, titleWidth));

    int cursor = w - 22;
    // Placed from the right edge leftwards, so the list's first entry, Close, is rightmost.
    for (SpatialPillButton* button : {m_closeButton, m_openPDFButton, m_pdfButton, m_readingButton, m_findButton}) {
        // isHidden() rather than !isVisible(): before the card is shown no child is visible, and
        // the whole row would be skipped.
        if (button->isHidden())
            continue;
        button->move(cursor - button->width(), 58);
        cursor = button->x() - 8;
    }
    // Room left of the buttons. In a 600 px card with two 32 px buttons the cursor ends at 498, so
    // left is 468 and the bar spans 22 to 490, 16 px short of the last button.
    const int left = std::max(cursor - 22 - 8, 80);

    if (m_isFindOpen) {
        m_findCount->adjustSize();
        // The counter takes its width plus a gap from the field. With left 468 and a 60 px
        // counter, the field is 400 wide and the counter fills 430 to 490.
        const int counted = m_findCount->isHidden() ? 0 : m_findCount->width() + 8;
        m_findField->setGeometry(22, 59, left - counted, 30);
        m_findCount->setGeometry(m_findField->geometry().right() + 1 + 8, 65, m_findCount->width(), 18);
    }

    // Uses the same strip as the find field and is placed even while hidden. Its buttons are set
    // from the right, and the text gets the rest, at least 20 px.
    m_highlightBar->setGeometry(22, 58, left, 32);
    const int bar = m_highlightBar->width();
    m_clearMarksButton->move(bar - m_clearMarksButton->width(), 1);
    m_nextButton->move(m_clearMarksButton->x() - 6 - m_nextButton->width(), 1);
    m_prevButton->move(m_nextButton->x() - 4 - m_prevButton->width(), 1);
    m_highlightText->setGeometry(0, 7, std::max(m_prevButton->x() - 8, 20), 20);

    m_separator->setGeometry(18, 100, w - 36, 1);
    m_body->setGeometry(12, headerHeight, w - 24, std::max(h - headerHeight - 12, 40));
    const QRect inside(QPoint(0, 0), m_body->size());
    if (m_pdfView)
        m_pdfView->setGeometry(inside);
    if (m_textView)
        m_textView->setGeometry(inside);
    m_tagLayer->setGeometry(inside);
    if (m_stateView)
        m_stateView->setGeometry(m_body->geometry());
    m_banner->setGeometry(m_body->x() + 24, m_body->y() + 10, m_body->width() - 48, 40);
    // Tags and chip come last because they follow passages in the body, whose size is only settled
    // above.
    repositionTags();
    positionChip();
}

void SpatialDocumentCardView::updateAccessibility()
{
    // The page count is passed only while a PDF is open, so the name has to be rebuilt when the
    // document or m_view changes.
    const std::optional<int> pages = m_pdfDocument ? std::optional(m_pdfDocument->pageCount()) : std::nullopt;
    setAccessibleName(Rules::accessibilityLabel(m_source, m_view, pages));
}

void SpatialDocumentCardView::announce(const QString& text) { platform::Announcer::announce(text); }

// The marks, the find and the selection.

} // namespace nuvaro::spatial

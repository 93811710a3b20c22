/*
 * Builds the request bar, places its controls and turns keys and presses into callbacks. The
 * static layout function computes positions from plain numbers with y growing upwards;
 * layoutContent() feeds it the widgets' current state and flips the results into Qt's coordinates.
 * Keys go from the field's event() through onCommandKey to handleCommandKey(). The transcript flag
 * is shared by the key handling, the edit handler and the field's colour, so these change
 * together.
 */
#include "spatial/overlay/SpatialCommandBar.h"

#include "spatial/items/SpatialKind.h"
#include "spatial/items/SpatialPillButton.h"
#include "spatial/items/SpatialUI.h"
#include "spatial/overlay/SpatialStageGeometry.h"

#include <QKeyEvent>
#include <QPalette>
#include <QPointer>

#include <algorithm>

namespace nuvaro::spatial {

namespace {

// The glow's style sheet repeats half of this side as its 22px radius; change both together.
constexpr qreal kMicSide = 44;
constexpr qreal kClearSide = 26;

// A rectangle of the bar (y up) in the bar's widget coordinates (y down).
QRect flipped(const QRectF& r, qreal height)
{
    // The top edge is the height less the rectangle's upper edge: y 10 and height 30 in a height
    // of 60 give 60 − 10 − 30 = 20.
    return QRectF(r.x(), height - r.y() - r.height(), r.width(), r.height()).toRect();
}

} // namespace

// With a label width of 100 and the clear button shown, the label gets 104 and the pill 14 + 104 +
// 6 + 30 + 4 = 158. The pill spans 58 to 216, the clear button starts at 128 inside it, and the
// field starts at 226.
SpatialCommandBarLayout SpatialCommandBarLayout::of(QSizeF size, std::optional<qreal> labelWidth, bool clearVisible,
                                                    bool micVisible)
{
    const auto rnd = SpatialStageGeometry::rnd;
    SpatialCommandBarLayout layout;
    layout.sparkle = {24, (size.height() - 24) / 2, 24, 24};
    qreal left = 62;
    if (labelWidth) {
        const qreal clearWidth = clearVisible ? 30 : 0;
        // Text measuring more than 236 hits the cap and is cut with an ellipsis, as the
        // constructor turns on tail truncation.
        const qreal label = std::min(*labelWidth + 4, qreal(240));
        const qreal pill = 14 + label + 6 + clearWidth + 4;
        layout.pill = {58, rnd((size.height() - 32) / 2), pill, 32};
        layout.label = {14, 7, label, 18};
        layout.clear = {pill - 4 - kClearSide, 3};
        left = layout.pill.right() + 10;
    }
    // 66 is the microphone's 44, its margin of 10 and a gap of 12 to the field.
    const qreal reserve = micVisible ? 66 : 28;
    // The minimum of 40 wins over the reserve on a very narrow bar.
    layout.field = {left, rnd((size.height() - 30) / 2), std::max(size.width() - left - reserve, qreal(40)), 30};
    layout.mic = {size.width() - 10 - kMicSide, (size.height() - kMicSide) / 2};
    return layout;
}

SpatialCommandField::SpatialCommandField(QWidget* parent) : QLineEdit(parent) {}

bool SpatialCommandField::event(QEvent* event)
{
    // Here and not in keyPressEvent: QWidget::event() spends Tab on focus
    // chaining before keyPressEvent runs.
    if (event->type() == QEvent::KeyPress && onCommandKey && onCommandKey(static_cast<QKeyEvent*>(event)))
        return true;
    // Keys the handler declines still edit the text as usual.
    return QLineEdit::event(event);
}

SpatialCommandBar::SpatialCommandBar(const QRect& frame, QWidget* parent) : QWidget(parent)
{
    setGeometry(frame);
    auto glass = SpatialUI::glass(QRect(QPoint(), frame.size()), frame.height() / 2.0, std::nullopt, false, this);
    m_glass = glass.view;
    m_content = glass.content;

    m_sparkle = SpatialUI::symbol(QStringLiteral("sparkles"), 20, QFont::DemiBold, accent(SpatialKind::generic),
                                  m_content);
    m_contextPill = new QWidget(m_content);
    m_contextPill->setObjectName(QStringLiteral("contextPill"));
    QColor pillColor = accent(SpatialKind::contract);
    pillColor.setAlphaF(0.3f);
    m_contextPill->setAttribute(Qt::WA_StyledBackground);
    // The id selector keeps the fill and radius off the label and button inside the pill; HexArgb
    // carries the alpha into the style sheet.
    m_contextPill->setStyleSheet(QStringLiteral("#contextPill { background: %1; border-radius: 16px; }")
                                     .arg(pillColor.name(QColor::HexArgb)));
    // A hidden pill takes no room in the layout; after showing it, layoutContent() has to run
    // again.
    m_contextPill->hide();
    m_contextLabel = SpatialUI::label(
        SpatialUI::attributed(QString(), SpatialUI::font(14, QFont::Medium), SpatialUI::primary()), m_contextPill);
    m_contextLabel->setTruncatesTail(true);
    m_contextClear = new SpatialPillButton(QString(), QStringLiteral("xmark"), SpatialPillButton::Style::glass(),
                                           kClearSide, 11, tr("Remove the attached text"), m_contextPill);

    m_field = new SpatialCommandField(m_content);
    m_field->setFrame(false);
    m_field->setFont(SpatialUI::font(22, QFont::Normal));
    m_field->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_field->setStyleSheet(QStringLiteral("background: transparent;"));
    setFieldColor(SpatialUI::primary());
    m_field->setAccessibleName(tr("Ask Nuvaro"));
    setPlaceholder(tr("Ask Nuvaro — show Elena's contact, invoice 1042, write an email to Jonas…"));

    m_micGlow = new QWidget(m_content);
    m_micGlow->setObjectName(QStringLiteral("micGlow"));
    m_micGlow->setAttribute(Qt::WA_StyledBackground);
    m_micGlow->setStyleSheet(QStringLiteral("#micGlow { background: rgba(255, 59, 48, 140); border-radius: 22px; }"));
    m_micGlow->resize(int(kMicSide), int(kMicSide));
    m_micGlow->hide();
    m_mic = new SpatialPillButton(QString(), QStringLiteral("mic.fill"), SpatialPillButton::Style::glass(), kMicSide,
                                  17, tr("Dictate"), m_content);
    m_mic->hide();
    // Back to front as added: sparkle, pill, field, glow, microphone.
    m_micGlow->stackUnder(m_mic);

    // Becomes null once the bar is deleted, so a later press does nothing. The callbacks are
    // looked up at press time, so they may be set or replaced after construction.
    QPointer<SpatialCommandBar> self(this);
    m_mic->onPress = [self] {
        if (self && self->onMic)
            self->onMic();
    };
    m_contextClear->onPress = [self] {
        if (self && self->onClearContext)
            self->onClearContext();
    };
    m_field->onCommandKey = [this](QKeyEvent* event) { return handleCommandKey(event); };
    // textEdited, unlike textChanged, stays silent for setText() and clear(), so history recall
    // and endTranscript() do not count as user edits.
    connect(m_field, &QLineEdit::textEdited, this, &SpatialCommandBar::textEdited);
    layoutContent();
}

void SpatialCommandBar::setMicVisible(bool visible)
{
    m_micVisible = visible;
    m_mic->setVisible(visible);
    layoutContent();
}

// Changes the flag and colour only; the text is left as it is.
void SpatialCommandBar::setShowingTranscript(bool showing)
{
    m_showingTranscript = showing;
    setFieldColor(showing ? SpatialUI::secondary() : SpatialUI::primary());
}

void SpatialCommandBar::endTranscript()
{
    m_showingTranscript = false;
    m_field->clear();
    setFieldColor(SpatialUI::primary());
}

void SpatialCommandBar::setListening(bool listening)
{
    m_listening = listening;
    // The glow needs both conditions, while m_listening records the request even without a
    // microphone.
    m_micGlow->setVisible(listening && m_micVisible);
}

void SpatialCommandBar::setPlaceholder(const QString& text)
{
    m_field->setPlaceholderText(text);
}

// Call this after showing or hiding the pill or its clear button, or after changing the label's
// text; here only a resize or setMicVisible() triggers it.
void SpatialCommandBar::layoutContent()
{
    const QSizeF size = this->size();
    m_glass->setGeometry(rect());
    // The glass may hold the content inside a further widget. Qt clips children to their parent,
    // so that one must grow too.
    if (QWidget* inside = m_content->parentWidget(); inside && inside != m_glass)
        inside->resize(this->size());
    m_content->resize(this->size());

    std::optional<qreal> labelWidth;
    // isVisibleTo() ignores whether the bar itself is on screen, so the pill is measured correctly
    // before the first show.
    if (m_contextPill->isVisibleTo(this))
        labelWidth = SpatialUI::width(m_contextLabel->text());
    const auto layout =
        SpatialCommandBarLayout::of(size, labelWidth, !m_contextClear->isHidden(), m_micVisible);
    m_sparkle->setGeometry(flipped(layout.sparkle, size.height()));
    if (labelWidth) {
        m_contextPill->setGeometry(flipped(layout.pill, size.height()));
        // The label and clear button are placed inside the pill, so they flip within its height,
        // not the bar's.
        m_contextLabel->setGeometry(flipped(layout.label, layout.pill.height()));
        m_contextClear->move(QPointF(layout.clear.x(), layout.pill.height() - layout.clear.y() - kClearSide).toPoint());
    }
    m_field->setGeometry(flipped(layout.field, size.height()));
    const QPoint mic = QPointF(layout.mic.x(), size.height() - layout.mic.y() - kMicSide).toPoint();
    m_mic->move(mic);
    m_micGlow->move(mic);
}

void SpatialCommandBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutContent();
}

// True consumes the key, even when its callback is unset or a transcript blocks it. Modifiers are
// not examined.
bool SpatialCommandBar::handleCommandKey(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (!m_showingTranscript && onSubmit)
            onSubmit(m_field->text());
        return true;
    case Qt::Key_Escape:
        // Typed text takes two presses: the first empties the field, the second reaches onEscape.
        if (!m_field->text().isEmpty() && !m_showingTranscript)
            m_field->clear();
        else if (onEscape)
            onEscape();
        return true;
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (onHistory) {
            // An empty optional leaves the field alone, whereas an empty string would clear it.
            if (const auto text = onHistory(event->key() == Qt::Key_Up ? -1 : +1)) {
                m_field->setText(*text);
                m_field->end(false);
            }
        }
        return true;
    case Qt::Key_Tab:
        if (onTab)
            onTab();
        return true;
    default:
        return false;
    }
}

void SpatialCommandBar::textEdited()
{
    if (m_showingTranscript) {
        // Dropped before onUserEdit runs, so the callback already sees typed text, and Return
        // submits again.
        m_showingTranscript = false;
        setFieldColor(SpatialUI::primary());
    }
    if (onUserEdit)
        onUserEdit();
}

void SpatialCommandBar::setFieldColor(const QColor& color)
{
    // Starts from the current palette to keep the field's other colours.
    QPalette palette = m_field->palette();
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::PlaceholderText, SpatialUI::tertiary());
    m_field->setPalette(palette);
}

} // namespace nuvaro::spatial

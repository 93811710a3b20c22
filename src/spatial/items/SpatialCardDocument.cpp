// The card's document column: field rows, then the loading skeleton, the
// draft editor or the body, then the chat bubbles.

#include "spatial/items/SpatialCardView.h"

#include "platform/LocaleFormat.h"
#include "spatial/items/SpatialCardParts.h"
#include "spatial/items/SpatialLinkViews.h"
#include "spatial/items/SpatialProgressViews.h"
#include "spatial/items/SpatialUI.h"

#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextBlockFormat>
#include <QTextCursor>

#include <algorithm>
#include <cmath>

namespace nuvaro::spatial {

namespace card {

RoundedBox::RoundedBox(const QColor& fill, const QColor& border, qreal radius, QWidget* parent)
    : QWidget(parent), m_fill(fill), m_border(border), m_radius(radius)
{
    // Presses on the box, and on children such as a bubble's text, go to the widget beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RoundedBox::setOpacity(qreal opacity)
{
    // Applied by the painter to the box's own fill and border only; child widgets keep their full
    // strength.
    m_opacity = opacity;
    update();
}

void RoundedBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    painter.setRenderHint(QPainter::Antialiasing);
    // A 1-point pen straddles its path, so the half-point inset keeps the whole stroke inside the
    // widget; on the bare edge its outer half would be clipped.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    // A fully transparent border means no pen at all.
    painter.setPen(m_border.alpha() > 0 ? QPen(m_border, 1) : QPen(Qt::NoPen));
    painter.setBrush(m_fill);
    painter.drawRoundedRect(box, m_radius, m_radius);
}

QColor withAlpha(QColor color, qreal alpha)
{
    color.setAlphaF(float(alpha));
    return color;
}

QString timeString(const QDateTime& date)
{
    // Both statics are built on the first call and kept for the life of the process, so a later
    // change of locale does not reach them.
    static const QLocale locale(platform::LocaleFormat::localeName());
    static const auto day = platform::LocaleFormat::DateFormatter::fromSkeleton(QStringLiteral("MMMdjjmm"));
    const QDateTime local = date.toLocalTime();
    // The day is compared in local time: 23:30 UTC seen at UTC+2 is 01:30 of the next day. Today's
    // dates show the time alone, as does any date when the formatter could not be built.
    if (local.date() == QDate::currentDate() || !day)
        return locale.toString(local.time(), QLocale::ShortFormat);
    return day->format(date).value_or(locale.toString(local, QLocale::ShortFormat));
}

} // namespace card

namespace {

using card::withAlpha;

// The accent lightened 35 % toward white.
QColor linkColor(const QColor& accent)
{
    // Each channel moves 35 % of its distance to 1: 0.2 becomes 0.2 + 0.8 × 0.35 = 0.48, and 1
    // stays 1. Alpha is kept.
    const auto toWhite = [](float c) { return c + (1 - c) * 0.35f; };
    return QColor::fromRgbF(toWhite(accent.redF()), toWhite(accent.greenF()), toWhite(accent.blueF()),
                            accent.alphaF());
}

// Places a label at the left edge, as tall as its text needs when wrapped at `width`. The frame is
// rounded to whole pixels, so callers advance by the label's height rather than by the measured
// one.
SpatialLabel* placeLabel(const platform::RichText& text, QWidget* container, qreal y, qreal width,
                         const char* role)
{
    SpatialLabel* label = SpatialUI::label(text, container);
    label->setObjectName(QLatin1String(role));
    label->setGeometry(QRectF(0, y, width, SpatialUI::height(label, width)).toRect());
    return label;
}

} // namespace

// Stacks the blocks from the top with `y` as the running position and returns the height of the
// column. The views become children of `container`, at coordinates relative to it.
qreal SpatialCardView::buildDocument(QWidget* container, qreal w, const QColor& accent)
{
    qreal y = 0;
    // The link handlers run later and hold the card weakly, so a click that comes after its
    // destruction does nothing.
    QPointer<SpatialCardView> self(this);

    for (const SpatialField& field : item.fields) {
        const SpatialLabel* label = placeLabel(
            SpatialUI::attributed(field.label, SpatialUI::font(14, QFont::Medium), SpatialUI::secondary()), container,
            y, w, "fieldLabel");
        y += label->height() + 2;
        const QFont valueFont = SpatialUI::font(21, QFont::Normal);
        qreal valueHeight = 0;
        if (!field.link) {
            valueHeight = placeLabel(SpatialUI::attributed(field.value, valueFont, SpatialUI::primary()), container, y,
                                     w, "fieldValue")
                              ->height();
        } else {
            auto* link = new SpatialLinkView(SpatialUI::attributed(field.value, valueFont, linkColor(accent)),
                                             *field.link, w, container);
            link->setObjectName(QStringLiteral("fieldLink"));
            link->move(0, int(y));
            link->onClick = [self](const QUrl& url) {
                if (self && self->onLink)
                    self->onLink(self, url);
            };
            valueHeight = link->height();
        }
        y += valueHeight + 16;
    }
    // The last field left 16 points below it; these 2 complete the 18 that the return value takes
    // off.
    if (!item.fields.isEmpty())
        y += 2;

    // One block at most is shown here: loading wins over an editable item, which wins over a plain
    // body. The messages below follow in every case.
    if (item.kind == SpatialKind::loading) {
        auto* skeleton = new SpatialSkeletonView(QRectF(0, y, w, 86).toRect(), container);
        skeleton->setObjectName(QStringLiteral("skeleton"));
        // The skeleton's 86 points plus the block spacing of 18.
        y += 104;
    } else if (item.editable) {
        // An editable item gets its editor even when the body is absent or empty.
        y = addDraftEditor(container, y, w, accent);
    } else if (item.body && !item.body->isEmpty()) {
        const qreal size = item.kind == SpatialKind::confirmation ? 24 : 22;
        const SpatialLabel* body = placeLabel(SpatialUI::attributed(*item.body, SpatialUI::font(size, QFont::Normal),
                                                                    SpatialUI::primary(), 1.3),
                                              container, y, w, "body");
        y += body->height() + 18;
    }

    for (const SpatialMessage& message : item.messages) {
        QString header = message.author;
        if (message.date) {
            if (!header.isEmpty())
                header += QStringLiteral(" \u00B7 ");
            header += card::timeString(*message.date);
        }
        // A message with neither author nor date has no header, and its bubble takes that place.
        if (!header.isEmpty()) {
            const SpatialLabel* label = placeLabel(
                SpatialUI::attributed(header, SpatialUI::font(13, QFont::Medium), SpatialUI::tertiary(), 1, 0,
                                      message.isMine ? Qt::AlignRight : Qt::AlignLeft),
                container, y, w, "messageHeader");
            y += label->height() + 4;
        }
        const platform::RichText text =
            SpatialUI::attributed(message.text, SpatialUI::font(19, QFont::Normal), SpatialUI::primary(), 1.12);
        // The bubble hugs short text and stops at 78 % of the column. With w = 400, text is
        // measured within 280; a width of 100 gives 106 and a bubble of 134, while a full 280 is
        // capped at 284, making 312. The 6 points of slack keep rounding from wrapping a line that
        // just fits.
        const qreal textWidth = std::min(SpatialUI::width(text, 0.78 * w - 32) + 6, 0.78 * w - 28);
        // Measured at the final width, since the slack can change where lines break.
        const qreal textHeight = text.height(textWidth);
        const qreal bubbleWidth = textWidth + 28;
        auto* bubble = new card::RoundedBox(message.isMine ? withAlpha(accent, 0.45) : SpatialUI::white(0.12),
                                            Qt::transparent, 20, container);
        bubble->setObjectName(QStringLiteral("bubble"));
        // One's own messages end at the column's right edge, the others start at its left.
        bubble->setGeometry(QRectF(message.isMine ? w - bubbleWidth : 0, y, bubbleWidth, textHeight + 20).toRect());
        SpatialLabel* label = SpatialUI::label(text, bubble);
        // Relative to the bubble: 14 points at each side and 10 above and below, the 28 and 20
        // added to its size.
        label->setGeometry(QRectF(14, 10, textWidth, textHeight).toRect());
        y += textHeight + 20 + 14;
    }
    if (!item.messages.isEmpty())
        y += 4;

    // Every block ends with 18 points of spacing (a message with 14 + 4):
    // without the last one, the column ends at its last view.
    return std::max<qreal>(y - 18, 0);
}

// Adds the editor at `y`, keeps it in `m_editor` and returns the position for the next block, 18
// points below it.
qreal SpatialCardView::addDraftEditor(QWidget* container, qreal y, qreal w, const QColor& accent)
{
    const QFont font = SpatialUI::font(22, QFont::Normal);
    const QString body = item.body.value_or(QString());
    // An empty body is measured as a single space, so that it still counts as one line.
    const platform::RichText measure =
        SpatialUI::attributed(body.isEmpty() ? QStringLiteral(" ") : body, font, SpatialUI::primary(), 1.3);
    // The height follows the initial text within limits: 50 measured points give 140, 200 give
    // 236, and anything above 384 gives 420, where the editor scrolls.
    const qreal height = std::clamp<qreal>(measure.height(w - 32) + 36, 140, 420);

    auto* editor = new SpatialDraftTextView(container);
    editor->setObjectName(QStringLiteral("editor"));
    editor->setGeometry(QRectF(0, y, w, height).toRect());
    editor->setFrameShape(QFrame::NoFrame);
    editor->setUndoRedoEnabled(true);
    editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    editor->setLineWrapMode(QTextEdit::WidgetWidth);
    editor->viewport()->setAutoFillBackground(false);
    // The rounded, faintly lit well; the bar as thin as the column's.
    editor->setStyleSheet(QStringLiteral(
        "QTextEdit { background: rgba(255, 255, 255, 15); border: 1px solid rgba(255, 255, 255, 26);"
        " border-radius: 18px; }"
        "QScrollBar:vertical { background: transparent; width: 8px; margin: 12px 2px 12px 0; }"
        "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 90); border-radius: 3px; min-height: 24px; }"
        "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
    editor->document()->setDocumentMargin(12);
    editor->setFont(font);
    QPalette palette = editor->palette();
    palette.setColor(QPalette::Text, SpatialUI::primary());
    palette.setColor(QPalette::Base, Qt::transparent);
    // Qt draws the insertion point in the text colour, so the accent goes
    // to the selection.
    palette.setColor(QPalette::Highlight, withAlpha(accent, 0.45));
    editor->setPalette(palette);
    editor->setTextColor(SpatialUI::primary());
    // Must precede the formatting below: it replaces the document's content, and block formats
    // merged earlier would go with it.
    editor->setPlainText(body);

    // The line-height multiple of the measure, on every block and on the
    // blocks typed later.
    QTextCursor cursor(editor->document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat block;
    // 130 % here matches the factor 1.3 of the measure; if one changes alone, the height no longer
    // fits the text.
    block.setLineHeight(130, QTextBlockFormat::ProportionalHeight);
    cursor.mergeBlockFormat(block);
    QTextCharFormat characters;
    characters.setFont(font);
    characters.setForeground(SpatialUI::primary());
    cursor.mergeCharFormat(characters);
    // An empty body has no characters for the merge to reach; the current format gives the first
    // typed ones their font and colour.
    editor->setCurrentCharFormat(characters);
    editor->moveCursor(QTextCursor::End);

    editor->setAccessibleName(label(item.kind));
    QPointer<SpatialCardView> self(this);
    // Connected only after the text and formats are set, as those changes emit textChanged too and
    // would report an edit nobody made.
    connect(editor, &QTextEdit::textChanged, this, [self] {
        if (self && self->onEdit)
            self->onEdit(self);
    });
    m_editor = editor;
    return y + height + 18;
}

} // namespace nuvaro::spatial

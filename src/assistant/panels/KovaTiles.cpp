/*
 * Builds four kinds of KovaTile: a list of results, a yes/no request, a card with actions and a
 * plain notice. Each constructor fills its tile through label() and add(). Clicks leave through
 * callback members that are tested at click time, so they may be set after construction; the
 * notice instead takes its action in the constructor. The closures made here hold their tile
 * through a QPointer and do nothing once it is gone. A request accepts one press() and then waits
 * for answered() to report the outcome.
 */
#include "assistant/panels/KovaStyle.h"
#include "assistant/panels/KovaTile.h"
#include "assistant/panels/PillButton.h"
#include "platform/Scheduler.h"
#include "platform/TextRules.h"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>

namespace nuvaro::assistant {
namespace {

// One clickable row of a results tile: the number and the title on the
// first line, the subtitle (else the description) under it, indented.
class ResultRow final : public QAbstractButton {
public:
    // The detail line depends on whether a subtitle is set, not on whether it has text: a set but
    // empty subtitle still wins over the description and keeps the taller row.
    ResultRow(int number, const KovaResults::Item& item, QWidget* parent = nullptr)
        : QAbstractButton(parent), m_number(QString::number(number) + QStringLiteral("  ")), m_title(item.title),
          m_detail(item.subtitle ? item.subtitle : item.description)
    {
        setFixedSize(KovaTile::kContentWidth, m_detail ? 40 : 28);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        // The text is painted by hand and setText() is not called, so a screen reader would find
        // no name without this.
        setAccessibleName(QString::number(number) + QStringLiteral(". ") + item.title);
        if (item.url)
            setToolTip(item.url->toString());
    }

    QString detail() const { return m_detail.value_or(QString()); }
    bool flashing = false;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A flash wins over a press: with both, the tint is 0.25, not 0.12. It is painted first so
        // that the text lies on top.
        if (flashing || isDown()) {
            QColor light = accent();
            light.setAlphaF(flashing ? 0.25f : 0.12f);
            painter.setPen(Qt::NoPen);
            painter.setBrush(light);
            painter.drawRoundedRect(QRectF(rect()), 10, 10);
        }
        const QFont numberFont = kovaFont(13, QFont::Bold);
        const QFont titleFont = kovaFont(13, QFont::DemiBold);
        const QFont detailFont = kovaFont(11);
        const QFontMetricsF numberMetrics(numberFont), titleMetrics(titleFont), detailMetrics(detailFont);
        const qreal padding = 8;
        const qreal first = titleMetrics.height();
        const qreal total = first + (m_detail ? detailMetrics.height() : 0);
        const qreal top = (height() - total) / 2;
        const qreal numberWidth = numberMetrics.horizontalAdvance(m_number);
        painter.setFont(numberFont);
        painter.setPen(accent());
        painter.drawText(QRectF(padding, top, numberWidth, first), Qt::AlignLeft | Qt::AlignVCenter, m_number);
        painter.setFont(titleFont);
        painter.setPen(labelColor(LabelRole::Primary));
        const qreal titleWidth = width() - 2 * padding - numberWidth;
        painter.drawText(QRectF(padding + numberWidth, top, titleWidth, first), Qt::AlignLeft | Qt::AlignVCenter,
                         titleMetrics.elidedText(m_title, Qt::ElideRight, titleWidth));
        if (m_detail) {
            const QString line = QStringLiteral("     ") + *m_detail;
            const qreal lineWidth = width() - 2 * padding;
            painter.setFont(detailFont);
            painter.setPen(labelColor(LabelRole::Secondary));
            painter.drawText(QRectF(padding, top + first, lineWidth, detailMetrics.height()),
                             Qt::AlignLeft | Qt::AlignVCenter, detailMetrics.elidedText(line, Qt::ElideRight, lineWidth));
        }
    }

private:
    QString m_number;
    QString m_title;
    std::optional<QString> m_detail;
};

// A horizontal row of buttons, 8 points apart.
QWidget* buttonRow()
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->setAlignment(Qt::AlignLeft);
    return row;
}

} // namespace

// The total is added when the tile was given fewer items than the total: 5 items of 12 append " ·
// 12", 12 of 12 append nothing. The kMaxRows limit plays no part, since the count is that of the
// items passed in, not of the rows made.
QString ResultsTile::titleFor(const KovaResults& results)
{
    QString title = results.domain.isEmpty() ? tr("Results") : platform::text::capitalizeWords(results.domain);
    if (results.items.size() < results.total)
        title += QStringLiteral(" \u00B7 ") + QString::number(results.total);
    return title;
}

// The base class is initialised first, so titleFor() reads results before they are moved from; the
// body has to use m_results.
ResultsTile::ResultsTile(KovaResults results)
    : KovaTile(QStringLiteral("square.stack.3d.up.fill"), titleFor(results)), m_results(std::move(results))
{
    if (m_results.query)
        label(*m_results.query, 12, QFont::Normal, true, 2, false);
    QPointer<ResultsTile> self(this);
    for (qsizetype i = 0; i < m_results.items.size() && i < kMaxRows; ++i) {
        auto* row = new ResultRow(int(i + 1), m_results.items[i]);
        const KovaResults::Item item = m_results.items[i];
        connect(row, &QAbstractButton::clicked, this, [self, item] {
            if (self && self->onOpen)
                self->onOpen(item);
        });
        add(row);
        m_rows.append(row);
    }
    if (m_rows.isEmpty())
        m_closing = label(tr("Nothing found."), 13, QFont::Normal, true, 0, false);
    else
        m_closing = label(tr("Say \u201Copen the first one\u201D or click a row."), 11, QFont::Normal, true, 0, false);
}

// Tints a row for 600 ms and then clears it through the scheduler. The index counts from 0, so the
// row numbered 1 is flash(0); an index outside the rows made is ignored.
void ResultsTile::flash(int row)
{
    if (row < 0 || row >= m_rows.size())
        return;
    // The constructor puts ResultRow objects into m_rows, which is what makes this cast, and the
    // one in isFlashing(), valid.
    auto* view = static_cast<ResultRow*>(m_rows[row]);
    view->flashing = true;
    view->update();
    QPointer<ResultRow> weak(view);
    platform::Scheduler::current().after(std::chrono::milliseconds(600), view, [weak] {
        if (!weak)
            return;
        weak->flashing = false;
        weak->update();
    });
}

bool ResultsTile::isFlashing(int row) const
{
    return row >= 0 && row < m_rows.size() && static_cast<const ResultRow*>(m_rows[row])->flashing;
}

ConfirmationTile::ConfirmationTile(KovaConfirmation confirmation)
    : KovaTile(QStringLiteral("checkmark.seal.fill"), tr("Approval needed"))
{
    label(confirmation.summary, 14, QFont::DemiBold, false, 0, true);
    if (confirmation.details)
        label(*confirmation.details, 12, QFont::Normal, true, 6, false);
    QWidget* row = buttonRow();
    QPointer<ConfirmationTile> self(this);
    m_decline = new PillButton(tr("Decline"), std::nullopt, false, [self] {
        if (self)
            self->press(false);
    });
    m_approve = new PillButton(tr("Approve"), QStringLiteral("checkmark"), true, [self] {
        if (self)
            self->press(true);
    });
    row->layout()->addWidget(m_decline);
    row->layout()->addWidget(m_approve);
    add(row);
    // A mode other than voice_or_tap mentions clicking alone. The label is kept because answered()
    // later replaces its text with the outcome.
    m_note = label(confirmation.mode == QLatin1String("voice_or_tap") ? tr("Say yes or no, or click.")
                                                                      : tr("Click to approve."),
                   11, QFont::Normal, true, 0, false);
}

void ConfirmationTile::press(bool yes)
{
    // One answer per request: both buttons wait for answered().
    if (!m_decline->isEnabled() || !m_approve->isEnabled())
        return;
    // Disabled before the callback runs: if onAnswer reports a failed send at once through
    // answered(), the buttons enabled there must stay enabled.
    m_decline->setEnabled(false);
    m_approve->setEnabled(false);
    if (onAnswer)
        onAnswer(yes);
}

// Ends the wait begun by press(). A sent answer leaves both buttons disabled; a failed one enables
// them again for another try, and the note then ignores yes. Disabling first also covers an answer
// that did not come through press().
void ConfirmationTile::answered(bool yes, bool sent)
{
    m_decline->setEnabled(false);
    m_approve->setEnabled(false);
    m_note->setFullText(sent ? (yes ? tr("Approved") : tr("Declined")) : tr("Could not send. Try again."));
    if (!sent) {
        m_decline->setEnabled(true);
        m_approve->setEnabled(true);
    }
}

CardTile::CardTile(KovaCard card)
    : KovaTile(QStringLiteral("rectangle.portrait.on.rectangle.portrait.fill"), card.title)
{
    if (card.body)
        label(*card.body, 13, QFont::Normal, false, 8, true);
    m_row = buttonRow();
    QPointer<CardTile> self(this);
    // Makes the click handler for one action id. The id is copied into the closure, which outlives
    // this constructor and its card.
    const auto act = [self](const QString& id) {
        return [self, id] {
            if (self && self->onAction)
                self->onAction(id);
        };
    };
    QLayout* layout = m_row->layout();
    if (card.hasFields)
        layout->addWidget(new PillButton(tr("Open in Nuvaro"), QStringLiteral("arrow.up.right"), true,
                                         act(QStringLiteral("open_in_nuvaro"))));
    for (const KovaCard::Action& action : card.actions) {
        // A card with fields gets the button that opens it in Nuvaro instead of submit; its other
        // actions are kept.
        if (card.hasFields && action.id == QLatin1String("submit"))
            continue;
        const bool primary = !card.hasFields && (action.id == QLatin1String("submit") || action.id == QLatin1String("open"));
        layout->addWidget(new PillButton(action.label, std::nullopt, primary, act(action.id)));
    }
    // The fallback looks at the card's own actions, not at the buttons made: a card whose one
    // action was the skipped submit gets no Open button.
    if (card.actions.isEmpty() && card.url)
        layout->addWidget(new PillButton(tr("Open"), QStringLiteral("arrow.up.right"), true, act(QStringLiteral("open"))));
    add(m_row);
}

QList<PillButton*> CardTile::buttons() const
{
    QList<PillButton*> out;
    for (int i = 0; i < m_row->layout()->count(); ++i)
        if (auto* button = qobject_cast<PillButton*>(m_row->layout()->itemAt(i)->widget()))
            out.append(button);
    return out;
}

NoticeTile::NoticeTile(const QString& title, const QString& body, std::optional<QString> button,
                       std::function<void()> action)
    : KovaTile(QStringLiteral("exclamationmark.bubble.fill"), title)
{
    m_body = label(body, 13, QFont::Normal, false, 0, true);
    // Both a caption and a callable action are needed; with either missing no button is made.
    if (button && action) {
        m_button = new PillButton(*button, QStringLiteral("arrow.up.right"), true, std::move(action));
        add(m_button);
    }
}

} // namespace nuvaro::assistant

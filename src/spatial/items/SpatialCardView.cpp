#include "spatial/items/SpatialCardView.h"

#include "platform/Animator.h"
#include "platform/Geometry.h"
#include "platform/TextRules.h"
#include "platform/desktop/Announcer.h"
#include "spatial/items/SpatialAccessibility.h"
#include "spatial/items/SpatialAvatarView.h"
#include "spatial/items/SpatialCardParts.h"
#include "spatial/items/SpatialLinkViews.h"
#include "spatial/items/SpatialLinks.h"
#include "spatial/items/SpatialPillButton.h"
#include "spatial/items/SpatialProgressViews.h"
#include "spatial/items/SpatialUI.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

namespace nuvaro::spatial {

namespace {

using namespace std::chrono_literals;
using card::withAlpha;

constexpr qreal kMargin = 32;
constexpr qreal kButtonHeight = 44;
constexpr qreal kButtonGap = 12;
constexpr qreal kRowStep = 56;
constexpr qreal kToastHeight = 30;
const QByteArray kPulseKey = "spatial.pulse";

// `text` cut to `keep` user-perceived characters and "…" when it has more
// than `limit`.
QString cut(const QString& text, qsizetype limit)
{
    if (platform::text::graphemeCount(text) <= limit)
        return text;
    return platform::text::firstGraphemes(text, limit - 1) + QStringLiteral("…");
}

qreal roundHalfAway(qreal value) { return std::round(value); }

// The column's scroll view: no frame, no background, and its vertical bar
// laid over the column's right edge (shown only when the column overflows)
// instead of taking room from it.
class ColumnScroll final : public QScrollArea {
public:
    explicit ColumnScroll(QWidget* parent) : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(false);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setAutoFillBackground(false);
        viewport()->setAutoFillBackground(false);
        setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
        overlay = new QScrollBar(Qt::Vertical, this);
        overlay->setStyleSheet(QStringLiteral(
            "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
            "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 90); border-radius: 3px;"
            " min-height: 24px; }"
            "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
            "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }"));
        QScrollBar* model = verticalScrollBar();
        connect(model, &QScrollBar::rangeChanged, overlay, &QScrollBar::setRange);
        connect(model, &QScrollBar::valueChanged, overlay, &QScrollBar::setValue);
        connect(overlay, &QScrollBar::valueChanged, model, &QScrollBar::setValue);
        overlay->hide();
    }

    void showOverlay(bool shown)
    {
        overlay->setRange(verticalScrollBar()->minimum(), verticalScrollBar()->maximum());
        overlay->setPageStep(verticalScrollBar()->pageStep());
        overlay->setValue(verticalScrollBar()->value());
        overlay->setVisible(shown);
    }

    QScrollBar* overlay = nullptr;

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QScrollArea::resizeEvent(event);
        overlay->setGeometry(width() - 8, 0, 8, height());
    }
};

} // namespace

qreal SpatialCardView::width(SpatialKind kind)
{
    switch (kind) {
    case SpatialKind::messages:
    case SpatialKind::emailDraft:
    case SpatialKind::messageDraft:
    case SpatialKind::confirmation:
    case SpatialKind::answer: return 680;
    default: return 560;
    }
}

SpatialCardView::SpatialCardView(SpatialItem shown, qreal maxHeight, QWidget* parent)
    : QWidget(parent), item(std::move(shown))
{
    installSpatialAccessibility();
    // The layer values the stage draws the card with; the card's motion
    // changes them.
    auto& animator = platform::Animator::shared();
    const Shadow resting;
    animator.setModelValue(this, "shadowOpacity", resting.opacity);
    animator.setModelValue(this, "shadowRadius", resting.radius);
    animator.setModelValue(this, "shadowOffset", resting.offset);
    animator.setModelValue(this, "transform", QVariant::fromValue(QMatrix4x4()));
    animator.setModelValue(this, "opacity", 1.0);
    animator.setModelValue(this, "blur", 0.0);
    animator.setOnChange(this, [this] { updateStage(); });
    // Moves over the card's static views reach the card (onInteract, the
    // title's cursor).
    setMouseTracking(true);
    build(std::max(maxHeight, minimumMaxHeight));
    animator.setModelValue(this, "position", QPointF(pos()));
    setAccessibleName(label(item.kind) + QStringLiteral(": ") + item.title);
}

SpatialCardView::~SpatialCardView()
{
    m_toastTask.cancel();
    m_relaxTask.cancel();
    platform::Animator::shared().removeAll(this);
}

SpatialCardView::Shadow SpatialCardView::shadow() const
{
    const auto& animator = platform::Animator::shared();
    return {animator.presentationValue(this, "shadowOpacity").toDouble(),
            animator.presentationValue(this, "shadowRadius").toDouble(),
            animator.presentationValue(this, "shadowOffset").toPointF()};
}

void SpatialCardView::build(qreal maxHeight)
{
    const SpatialKind kind = item.kind;
    const QColor accent = spatial::accent(kind);
    const qreal W = width(kind);
    const qreal I = W - 2 * kMargin;
    QPointer<SpatialCardView> self(this);

    // Header views are made first and placed on the glass once its height
    // is known, in the order made.
    QList<QPair<QWidget*, QRectF>> header;
    const auto collect = [&header](QWidget* view, const QRectF& frame) { header.append({view, frame}); };

    m_headerIcon = SpatialUI::symbol(symbol(kind), 15, QFont::DemiBold, accent);
    collect(m_headerIcon, QRectF(32, 32, 20, 20));

    qreal reserved = 0;
    if (item.badge && !item.badge->isEmpty()) {
        const platform::RichText text =
            SpatialUI::attributed(*item.badge, SpatialUI::font(13, QFont::DemiBold), Qt::white);
        const qreal bw = std::min(SpatialUI::width(text) + 4 + 22, I / 2);
        auto* badge = new card::RoundedBox(withAlpha(accent, 0.3), withAlpha(accent, 0.55), 13);
        SpatialLabel* label = SpatialUI::label(text, badge);
        label->setTruncatesTail(true);
        const qreal h = SpatialUI::height(label, bw);
        label->setGeometry(QRectF(11, roundHalfAway((26 - h) / 2), bw - 22, h).toRect());
        m_badge = badge;
        collect(badge, QRectF(W - 32 - bw, 29, bw, 26));
        reserved = bw + 12;
    }

    m_kindLabel = SpatialUI::label(SpatialUI::attributed(label(kind).toUpper(), SpatialUI::font(15, QFont::DemiBold),
                                                         accent, 1, 1.2));
    m_kindLabel->setTruncatesTail(true);
    collect(m_kindLabel, QRectF(58, 32, std::max<qreal>(I - 26 - reserved, 40), 20));

    // Title block.
    const bool hero = kind == SpatialKind::contact && item.avatarURL;
    const bool side = !hero && (kind == SpatialKind::contact || item.avatarURL);
    const qreal textX = side ? 114 : 32;
    const qreal textWidth = side ? W - 146 : I;
    const Qt::Alignment alignment = hero ? Qt::AlignHCenter : Qt::AlignLeft;
    const qreal textTop = hero ? 230 : 70;

    const std::optional<QUrl> inApp = SpatialLinks::openInApp(item);
    platform::RichText title = SpatialUI::attributed(cut(item.title, 160), SpatialUI::font(34, QFont::Bold, true),
                                                     SpatialUI::primary(), 1.02, 0, alignment);
    if (inApp)
        title.runs.append({QStringLiteral("\u00A0\u2197"), SpatialUI::font(28, QFont::DemiBold, true), accent, 0});
    m_titleLabel = SpatialUI::label(title);
    const qreal th = SpatialUI::height(m_titleLabel, textWidth);

    qreal sh = 0;
    if (item.subtitle && !item.subtitle->isEmpty()) {
        m_subtitleLabel = SpatialUI::label(SpatialUI::attributed(cut(*item.subtitle, 240),
                                                                 SpatialUI::font(20, QFont::Normal),
                                                                 SpatialUI::secondary(), 1, 0, alignment));
        sh = SpatialUI::height(m_subtitleLabel, textWidth);
    }
    const qreal H = th + (m_subtitleLabel ? 4 + sh : 0);

    qreal B = H;
    if (hero) {
        // The hero avatar draws its ring and shadow into a margin around it.
        auto* avatar = new SpatialHeroAvatarView(item.title, accent, item.avatarURL);
        const qreal m = SpatialHeroAvatarView::kMargin;
        m_avatar = avatar;
        collect(avatar, QRectF(roundHalfAway((W - 140) / 2) - m, 70 - m, 140 + 2 * m, 140 + 2 * m));
    } else if (side) {
        B = std::max<qreal>(H, 64);
        auto* avatar = new SpatialAvatarView(QRect(0, 0, 64, 64), item.title, accent, item.avatarURL);
        m_avatar = avatar;
        collect(avatar, QRectF(32, 70 + (B - 64) / 2, 64, 64));
    }
    const qreal ty = textTop + (B - H) / 2;
    collect(m_titleLabel, QRectF(textX, ty, textWidth, th));

    if (inApp) {
        const qreal lw = std::min(SpatialUI::width(title, textWidth), textWidth);
        const qreal lx = textX + (hero ? std::floor((textWidth - lw) / 2) : 0);
        auto* link = new SpatialTitleLinkView(item.title);
        link->onPress = [self, url = *inApp] {
            if (self && self->onAction)
                self->onAction(self, action::OpenInApp{url});
        };
        m_titleLink = link;
        collect(link, QRectF(lx, ty, lw, th));
    }
    if (m_subtitleLabel)
        collect(m_subtitleLabel, QRectF(textX, ty + th + 4, textWidth, sh));

    qreal y = textTop + B;
    if (item.hero && !item.hero->isEmpty()) {
        m_heroLabel = SpatialUI::label(
            SpatialUI::attributed(*item.hero, SpatialUI::font(44, QFont::DemiBold, true), accent));
        const qreal hh = SpatialUI::height(m_heroLabel, I);
        y += 16;
        collect(m_heroLabel, QRectF(32, y, I, hh));
        y += hh;
    }

    // Document column and buttons.
    auto* column = new SpatialFlippedView;
    const qreal dh = buildDocument(column, I, accent);
    const QList<QList<SpatialPillButton*>> rows = buildButtonRows(I, accent);
    const qsizetype n = rows.size();
    const qreal bh = n > 0 ? kButtonHeight * n + kButtonGap * (n - 1) : 0;
    const qreal footer = bh > 0 ? 26 + bh + 32 : 32;
    y += dh > 0 ? 22 : 0;
    const qreal available = std::max<qreal>(maxHeight - (footer + y), 60);
    const qreal ch = std::min(available, dh);
    const qreal height = std::ceil(footer + y + ch);
    setGeometry(0, 0, int(W), int(height));

    const SpatialUI::Glass glass = SpatialUI::glass(rect(), cornerRadius, std::nullopt, false, this);
    m_content = glass.content;
    for (const auto& [view, frame] : header) {
        view->setParent(m_content);
        view->setGeometry(frame.toRect());
        view->show();
    }

    if (dh > 0) {
        column->setGeometry(QRectF(0, 0, I, dh).toRect());
        auto* scroll = new ColumnScroll(m_content);
        scroll->setGeometry(QRectF(32, y, I, ch).toRect());
        scroll->setWidget(column);
        // The scroll view fills what it holds; the column lies on the glass.
        column->setAutoFillBackground(false);
        // The range the scroll view takes once shown, set now so that the
        // newest messages can be brought into view before then.
        QScrollBar* bar = scroll->verticalScrollBar();
        bar->setRange(0, std::max(0, column->height() - scroll->height()));
        bar->setPageStep(scroll->height());
        if (!item.messages.isEmpty() && available < dh)
            bar->setValue(int(std::round(dh - available)));
        scroll->showOverlay(dh > ch + 0.5);
        m_bodyScroll = scroll;
        m_bodyScroller = scroll->overlay;
        m_document = column;
    } else {
        delete column;
    }

    qreal rowTop = height - 32 - bh;
    for (const QList<SpatialPillButton*>& row : rows) {
        qreal total = kButtonGap * (row.size() - 1);
        for (const SpatialPillButton* button : row)
            total += button->width();
        qreal x = kind == SpatialKind::confirmation ? W - 32 - total : 32;
        for (SpatialPillButton* button : row) {
            button->setParent(m_content);
            button->move(int(x), int(rowTop));
            button->show();
            x += button->width() + kButtonGap;
        }
        rowTop += kRowStep;
    }

    if (kind == SpatialKind::loading)
        startHeaderPulse();
}

QList<QList<SpatialPillButton*>> SpatialCardView::buildButtonRows(qreal width, const QColor&)
{
    QPointer<SpatialCardView> self(this);
    QList<SpatialPillButton*> buttons;
    // Made inside the card (hidden until placed): a graphics effect set on a
    // window stays unpainted once the widget becomes a child.
    const auto pill = [this](const QString& title, const QString& symbol, SpatialPillButton::Style style) {
        auto* button = new SpatialPillButton(title, symbol, style, kButtonHeight, 17, std::nullopt, this);
        button->hide();
        return button;
    };
    if (item.kind == SpatialKind::confirmation) {
        const bool kova = isKovaConfirmation();
        m_cancelButton = pill(kova ? tr("Deny") : tr("Cancel"), QStringLiteral("xmark"), SpatialPillButton::Style::glass());
        m_cancelButton->onPress = [self] {
            if (self && !self->m_sending && self->onCancel)
                self->onCancel(self);
        };
        m_sendButton = pill(kova ? tr("Approve") : tr("Send"),
                            kova ? QStringLiteral("checkmark") : QStringLiteral("paperplane.fill"),
                            SpatialPillButton::Style::filled(SpatialColors::brandOrange()));
        m_sendButton->onPress = [self] {
            if (self && !self->m_sending && self->onConfirm)
                self->onConfirm(self);
        };
        buttons = {m_cancelButton, m_sendButton};
    } else if (item.kind != SpatialKind::loading) {
        for (const SpatialAction& action : item.actions) {
            SpatialPillButton* button =
                pill(title(action), symbol(action),
                     isOutgoing(action) ? SpatialPillButton::Style::filled(SpatialColors::brandOrange())
                                        : SpatialPillButton::Style::glass());
            button->onPress = [self, action] {
                if (self && self->onAction)
                    self->onAction(self, self->resolved(action));
            };
            buttons.append(button);
        }
    }

    QList<QList<SpatialPillButton*>> rows;
    qreal rowWidth = 0;
    for (SpatialPillButton* button : buttons) {
        if (button->width() > width)
            button->resize(int(width), int(kButtonHeight));
        if (rows.isEmpty() || rowWidth + kButtonGap + button->width() > width) {
            rows.append({button});
            rowWidth = button->width();
        } else {
            rows.last().append(button);
            rowWidth += kButtonGap + button->width();
        }
    }
    m_buttons = buttons;
    return rows;
}

QRectF SpatialCardView::titleStrip() const
{
    const QWidget* stage = parentWidget();
    const QRectF frame = platform::Geometry(stage ? QRectF(stage->rect()) : QRectF()).toBottomLeft(QRectF(geometry()));
    return {frame.x(), frame.bottom() - 110, frame.width(), std::min<qreal>(frame.height(), 110)};
}

bool SpatialCardView::isKovaConfirmation() const
{
    return item.pending && std::holds_alternative<action::KovaConfirm>(*item.pending);
}

SpatialAction SpatialCardView::resolved(const SpatialAction& action)
{
    if (!m_editor)
        return action;
    const QString text = m_editor->toPlainText();
    item.body = text;
    if (std::holds_alternative<action::Copy>(action))
        return action::Copy{text};
    if (const auto* email = std::get_if<action::SendEmail>(&action))
        return action::SendEmail{email->to, email->subject, text};
    if (const auto* message = std::get_if<action::SendMessage>(&action))
        return action::SendMessage{message->chatId, message->recipient, text};
    return action;
}

void SpatialCardView::setSending(bool sending)
{
    m_sending = sending;
    const bool kova = isKovaConfirmation();
    for (SpatialPillButton* button : {m_sendButton.data(), m_cancelButton.data()})
        if (button)
            button->setPressEnabled(!sending);
    if (m_sendButton)
        m_sendButton->setTitle(sending ? (kova ? tr("Approving…") : tr("Sending…"))
                                       : (kova ? tr("Approve") : tr("Send")));
    if (sending)
        startHeaderPulse();
    else
        stopHeaderPulse();
}

void SpatialCardView::startHeaderPulse()
{
    if (!m_headerIcon)
        return;
    auto& animator = platform::Animator::shared();
    animator.setModelValue(m_headerIcon, "opacity", 1.0);
    QPointer<SpatialSymbolView> icon(m_headerIcon.data());
    animator.setOnChange(icon, [icon] {
        if (icon)
            icon->setOpacity(platform::Animator::shared().presentationValue(icon, "opacity").toDouble());
    });
    platform::Animation pulse = SpatialUI::ease("opacity", 1.0, 0.3, 0.8, platform::TimingCurve::easeInEaseOut());
    pulse.autoreverses = true;
    pulse.repeatCount = std::numeric_limits<double>::infinity();
    animator.add(m_headerIcon, kPulseKey, pulse);
}

void SpatialCardView::stopHeaderPulse()
{
    if (!m_headerIcon)
        return;
    platform::Animator::shared().remove(m_headerIcon, kPulseKey);
    m_headerIcon->setOpacity(1);
}

bool SpatialCardView::isPulsing() const
{
    return m_headerIcon && platform::Animator::shared().has(m_headerIcon, kPulseKey);
}

void SpatialCardView::showToast(const QString& text)
{
    if (m_toast) {
        m_toast->hide();
        m_toast->deleteLater();
    }
    m_toastTask.cancel();

    const platform::RichText message =
        SpatialUI::attributed(text, SpatialUI::font(14, QFont::DemiBold), Qt::white);
    const qreal w = SpatialUI::width(message) + 36;
    auto* toast = new card::RoundedBox(QColor::fromRgbF(0.08f, 0.08f, 0.08f, 0.78f), SpatialUI::white(0.2),
                                       kToastHeight / 2, this);
    // 12 points below the card's top edge.
    toast->setGeometry(QRectF(roundHalfAway((this->width() - w) / 2), 12, w, kToastHeight).toRect());
    SpatialLabel* label = SpatialUI::label(message, toast);
    const qreal h = SpatialUI::height(label, w);
    label->setGeometry(QRectF(16, roundHalfAway((kToastHeight - h) / 2), w - 32, h).toRect());

    const auto fade = [toast, label] {
        const qreal shown = platform::Animator::shared().presentationValue(toast, "opacity").toDouble();
        toast->setOpacity(shown);
        label->setOpacity(shown);
    };
    auto& animator = platform::Animator::shared();
    animator.setModelValue(toast, "opacity", 0.0);
    fade();
    animator.setOnChange(toast, fade);
    toast->show();
    toast->raise();
    m_toast = toast;
    platform::Announcer::announce(label, text);

    animator.setModelValue(toast, "opacity", 1.0);
    animator.add(toast, "fade", platform::Animation::group({SpatialUI::ease("opacity", 0.0, 1.0, 0.18)}, 0.18));
    QPointer<QWidget> weak(toast);
    m_toastTask = platform::Scheduler::current().after(1300ms, toast, [this, weak] {
        if (!weak)
            return;
        auto& animator = platform::Animator::shared();
        animator.setModelValue(weak, "opacity", 0.0);
        animator.add(weak, "fade", SpatialUI::ease("opacity", std::nullopt, 0.0, 0.25));
        m_toastTask = platform::Scheduler::current().after(300ms, weak, [this, weak] {
            if (!weak)
                return;
            weak->hide();
            weak->deleteLater();
            if (m_toast == weak)
                m_toast = nullptr;
        });
    });
}

void SpatialCardView::showCountdown(double remainingSeconds)
{
    if (!m_content || !(remainingSeconds > 0))
        return;
    if (!m_countdownRing) {
        m_countdownRing = new SpatialCountdownRing(QRect(int(this->width()) - 58, 29, 26, 26), accent(item.kind),
                                                   m_content);
        m_countdownRing->show();
    }
    const double lead = std::chrono::duration<double>(SpatialTiming::countdownLead).count();
    m_countdownRing->run(remainingSeconds, lead);
    platform::Announcer::announce(
        tr("Cancels by itself in %1 seconds").arg(qint64(std::llround(remainingSeconds))));
}

void SpatialCardView::hideCountdown()
{
    delete m_countdownRing.data();
    m_countdownRing = nullptr;
}

} // namespace nuvaro::spatial

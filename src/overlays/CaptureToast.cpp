#include "overlays/CaptureToast.h"

#include "overlays/HUDPanel.h"
#include "platform/AppLog.h"
#include "platform/WebLink.h"
#include "platform/desktop/Symbols.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace nuvaro::overlays {

using namespace std::chrono_literals;

namespace {

constexpr int kRightMargin = 16;
constexpr int kTopMargin = 12;
constexpr int kRadius = 20;
constexpr int kIconSize = 18;
// The width a toast adds to its text's, and the part of it the insets,
// the icon and the spacing take (the rest is slack, so that a text that
// fits is never cut by rounding).
constexpr int kChrome = 62;
constexpr int kInsets = 14 + kIconSize + 8 + 16;
constexpr auto kFade = 200ms;
// About a year: longer (infinity included) means "until replaced".
constexpr double kLongestAutoHideSeconds = 3.2e7;

QFont textFont()
{
    QFont font = QApplication::font();
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    return font;
}

// One line: a line break (or any other space character) becomes a space,
// other control characters go.
QString oneLine(const QString& text)
{
    QString line;
    line.reserve(text.size());
    for (const QChar c : text) {
        if (c.isSpace())
            line += QLatin1Char(' ');
        else if (c.category() != QChar::Other_Control)
            line += c;
    }
    return line;
}

} // namespace

ToastView::ToastView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_NoSystemBackground);
}

void ToastView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QColor fill = QColor::fromRgbF(0.13f, 0.13f, 0.13f);
    fill.setAlphaF(0.94f);
    painter.setBrush(fill);
    painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
}

void ToastView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    event->accept();
    if (onClick)
        onClick();
}

CaptureToast::StyleLook CaptureToast::lookOf(const QString& style)
{
    if (style == QLatin1String("success"))
        return {QStringLiteral("checkmark.circle.fill"), QColor(48, 209, 88)};
    if (style == QLatin1String("error"))
        return {QStringLiteral("exclamationmark.triangle.fill"), QColor(255, 159, 10)};
    return {QStringLiteral("arrow.up.circle"), QColor(Qt::white)};
}

CaptureToast::CaptureToast(QObject* parent) : QObject(parent) {}

CaptureToast::~CaptureToast()
{
    m_hideWork.cancel();
    delete m_panel.data();
    for (const QPointer<HUDPanel>& leaving : m_leaving)
        delete leaving.data();
}

ToastView* CaptureToast::view() const
{
    return m_panel ? m_panel->findChild<ToastView*>() : nullptr;
}

QString CaptureToast::shownText() const
{
    return m_panel && m_label ? m_label->text() : QString();
}

void CaptureToast::show(const QString& text, const QString& style, const QUrl& url, double durationSeconds)
{
    // The toast on screen goes at once (no fade), and so does its timer, so
    // that it can never remove the new one.
    m_hideWork.cancel();
    if (m_panel) {
        m_panel->orderOut();
        m_panel->deleteLater();
    }
    m_panel = nullptr;
    m_revealed = false;

    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const StyleLook look = lookOf(style);
    const QString line = oneLine(text);
    const QFont font = textFont();
    const QFontMetrics metrics(font);
    const int width = std::min(metrics.horizontalAdvance(line) + kChrome, kMaxWidth);
    const QRect visible = screen->availableGeometry();
    const QRect frame(visible.x() + visible.width() - width - kRightMargin, visible.y() + kTopMargin, width, kHeight);

    auto* panel = new HUDPanel(frame, HUDPanel::Options{.movable = false});
    panel->setRoundedShape(kRadius);
    auto* body = new ToastView(panel);
    auto* panelLayout = new QHBoxLayout(panel);
    panelLayout->setContentsMargins(0, 0, 0, 0);
    panelLayout->addWidget(body);

    auto* icon = new QLabel(body);
    icon->setFixedSize(kIconSize, kIconSize);
    icon->setPixmap(QPixmap::fromImage(platform::symbolImage(look.symbol, kIconSize, look.tint, panel->devicePixelRatioF())));
    auto* label = new QLabel(body);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setText(metrics.elidedText(line, Qt::ElideRight, width - kInsets));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    auto* row = new QHBoxLayout(body);
    row->setContentsMargins(14, 0, 16, 0);
    row->setSpacing(8);
    row->addWidget(icon, 0, Qt::AlignVCenter);
    row->addWidget(label, 1, Qt::AlignVCenter);

    const QPointer<HUDPanel> weakPanel(panel);
    const QPointer<CaptureToast> self(this);
    body->onClick = [self, weakPanel, url] {
        if (self)
            self->clicked(weakPanel, url);
    };
    panel->setAlphaValue(0.0);
    m_panel = panel;
    m_label = label;

    auto revealStep = [self, weakPanel] {
        if (self)
            self->reveal(weakPanel);
    };
    if (m_excluder) {
        m_excluder(panel->windowNumber(), revealStep);
        // The excluder showed or dismissed a toast of its own meanwhile:
        // that one's timing holds.
        if (m_panel != weakPanel)
            return;
    } else {
        revealStep();
    }

    // NaN, 0 and less keep the toast; so does a time too long to schedule.
    if (durationSeconds > 0 && durationSeconds < kLongestAutoHideSeconds) {
        const auto delay = std::chrono::milliseconds(static_cast<qint64>(std::ceil(durationSeconds * 1000.0)));
        m_hideWork = platform::Scheduler::current().after(delay, this, [this] { dismiss(); });
    }
}

void CaptureToast::reveal(const QPointer<HUDPanel>& panel)
{
    // A late reveal of a toast that was replaced or dismissed shows nothing.
    if (!panel || panel != m_panel || m_revealed)
        return;
    m_revealed = true;
    panel->orderFront();
    panel->fadeTo(1.0, kFade, QEasingCurve::OutQuad);
}

void CaptureToast::clicked(const QPointer<HUDPanel>& panel, const QUrl& url)
{
    // A toast nobody has seen yet opens nothing (its window is unmapped
    // anyway; this also holds for a click delivered late).
    if (!panel || panel != m_panel || !m_revealed)
        return;
    if (!url.isEmpty()) {
        if (platform::isWebLink(url))
            QDesktopServices::openUrl(url);
        else
            platform::appLog(QStringLiteral("toast: link not opened, scheme \"%1\"")
                                 .arg(url.isValid() ? url.scheme().toLower() : QStringLiteral("(invalid)")));
    }
    dismiss();
}

void CaptureToast::dismiss()
{
    m_hideWork.cancel();
    if (!m_panel)
        return;
    const QPointer<HUDPanel> leaving = m_panel;
    m_panel = nullptr;
    m_revealed = false;
    std::erase_if(m_leaving, [](const QPointer<HUDPanel>& p) { return p.isNull(); });
    m_leaving.push_back(leaving);
    leaving->fadeTo(0.0, kFade, QEasingCurve::Linear, [leaving] {
        if (leaving) {
            leaving->orderOut();
            leaving->deleteLater();
        }
    });
}

} // namespace nuvaro::overlays

/*
 * Paints a capsule-shaped bar and fills it with one notice of the recordings model. The
 * constructor builds the symbol, text and dismiss button once, and setNotice() refills them for
 * the next message. Pressing dismiss only emits a signal: the bar does not hide itself, since
 * LibraryView passes the press to the model and shows or hides the bar from the model's answer.
 */
#include "library/LibraryNoticeBar.h"

#include "library/LibraryStyle.h"
#include "status/Symbols.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace nuvaro::library {

namespace {

constexpr int kSymbolSize = 16;
constexpr int kDismissSize = 20;

QColor systemGreen() { return QColor::fromRgb(52, 199, 89); }

} // namespace

LibraryNoticeBar::LibraryNoticeBar(QWidget* parent) : QWidget(parent)
{
    m_symbol = new QLabel;
    m_symbol->setFixedSize(kSymbolSize, kSymbolSize);
    m_text = new QLabel;
    // Plain text keeps QLabel from reading a message that contains markup as rich text.
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_dismiss = new QPushButton;
    m_dismiss->setFlat(true);
    m_dismiss->setFixedSize(kDismissSize, kDismissSize);
    m_dismiss->setCursor(Qt::PointingHandCursor);
    m_dismiss->setToolTip(tr("Dismiss"));
    m_dismiss->setAccessibleName(tr("Dismiss message"));
    // Half of the 20 pixel button is a radius of 10, so the hover fill is a full circle.
    m_dismiss->setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: %1px; }"
                                            "QPushButton:hover { background: rgba(127,127,127,0.18); }")
                                 .arg(kDismissSize / 2));
    // The colour and pixel ratio are read once here, so a later palette change does not redraw the
    // cross.
    m_dismiss->setIcon(
        status::symbolPixmap(QStringLiteral("xmark"), 10, style::secondaryText(this), devicePixelRatioF()));
    m_dismiss->setIconSize(QSize(10, 10));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kInsetX, kInsetY, kInsetX, kInsetY);
    layout->setSpacing(kSpacing);
    layout->addWidget(m_symbol, 0, Qt::AlignVCenter);
    layout->addWidget(m_text, 1, Qt::AlignVCenter);
    layout->addSpacing(kSpacing);
    layout->addWidget(m_dismiss, 0, Qt::AlignVCenter);
    style::setTextStyle(m_text, style::TextStyle::Callout);
    connect(m_dismiss, &QPushButton::clicked, this, &LibraryNoticeBar::dismissed);
    // Maximum keeps the bar from growing past its size hint; spare height goes elsewhere in the
    // window.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
}

void LibraryNoticeBar::setNotice(const RecordingsModel::Notice& notice)
{
    m_isError = notice.isError;
    const QString symbol = notice.isError ? QStringLiteral("exclamationmark.circle.fill")
                                          : QStringLiteral("checkmark.circle.fill");
    m_symbol->setPixmap(status::symbolPixmap(symbol, kSymbolSize, notice.isError ? style::systemRed() : systemGreen(),
                                             devicePixelRatioF()));
    m_text->setText(notice.text);
    // With the button hidden, a success notice stays up until the model itself changes or clears
    // it.
    m_dismiss->setVisible(notice.isError);
    // One element for assistive technology: the whole message.
    setAccessibleName(notice.text);
    update();
}

void LibraryNoticeBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel pen reaches a quarter pixel to either side of the outline, so this inset
    // keeps the whole stroke within the widget.
    const QRectF bounds = QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25);
    // Half the shorter side rounds the ends fully: a bar 400 by 36 gives bounds 35.5 high and a
    // radius of 17.75.
    const qreal radius = std::min(bounds.height(), bounds.width()) / 2;
    painter.setBrush(palette().color(QPalette::Base));
    painter.setPen(QPen(style::separator(this), 0.5));
    painter.drawRoundedRect(bounds, radius, radius);
}

} // namespace nuvaro::library

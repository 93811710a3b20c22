/*
 * Gives a flat push button its active or idle look, as a tinted symbol or as demibold text on a
 * style sheet plate. The header's setters only store values, so nothing changes on screen until
 * updateLook() runs.
 */
#include "screenshots/MarkupToolButton.h"

#include <QFontDatabase>
#include <QPainter>

namespace nuvaro::screenshots {

MarkupToolButton::MarkupToolButton(QWidget* parent) : QPushButton(parent)
{
    setFlat(true);
    setFocusPolicy(Qt::NoFocus);
}

QColor MarkupToolButton::tint() const
{
    return QColor::fromRgbF(m_active ? 0.12f : 0.85f, m_active ? 0.12f : 0.85f, m_active ? 0.12f : 0.85f, 1);
}

void MarkupToolButton::updateLook()
{
    const QColor ink = tint();
    const QString plate = m_active ? QStringLiteral("rgba(255, 255, 255, 209)") : QStringLiteral("transparent");
    setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; border-radius: 6px; "
                                 "padding: 4px; }")
                      .arg(plate, ink.name()));
    if (!m_symbol.isNull()) {
        // Symbols are drawn as masks: their shape in the tint.
        const qreal ratio = devicePixelRatioF();
        QPixmap tinted = m_symbol.pixmap(iconSize(), ratio);
        QPainter painter(&tinted);
        // The pixmap's own alpha decides where the ink lands; the default mode would fill the
        // whole rectangle.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(tinted.rect(), ink);
        // Painting has to end before the pixmap is copied into an icon.
        painter.end();
        setIcon(QIcon(tinted));
        return;
    }
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(19);
    font.setWeight(QFont::DemiBold);
    setFont(font);
    setText(text());
}

} // namespace nuvaro::screenshots

/*
 * Builds the column once, in the constructor, and afterwards only repaints it from what it is
 * told: highlight() sets the active tool and paintStyle() redraws the two style swatches. It
 * stores no style of its own, so colorMenu() and fillMenu() take the current one as an argument
 * and build a fresh menu for each call, with its check marks already right. A choice travels back
 * in the data of the menu's actions, and a tool in the object name of its button.
 */
#include "screenshots/ScreenshotEditorToolBar.h"

#include "platform/desktop/Symbols.h"
#include "screenshots/MarkupToolButton.h"

#include <QAction>
#include <QApplication>
#include <QFrame>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

namespace nuvaro::screenshots {

namespace {

constexpr QSize kButtonSize{36, 32};
constexpr int kSymbolSize = 18;
constexpr int kMenuSwatch = 14;
constexpr int kButtonSwatch = 22;

// An empty colour is passed on as it is and stands for no fill. Setting the ratio makes the icon
// count in logical pixels: an image of 44 pixels at ratio 2 shows as 22.
QIcon swatchIcon(const std::optional<QColor>& color, int size, qreal ratio)
{
    QImage swatch = MarkupPalette::swatch(color, size, ratio);
    swatch.setDevicePixelRatio(ratio);
    return QIcon(QPixmap::fromImage(swatch));
}

// The button comes without an icon; paintStyle() gives it one. It takes no focus, so a click
// leaves the keyboard with the widget that had it.
QPushButton* styleButton(const QString& tip, QWidget* parent)
{
    auto* button = new QPushButton(parent);
    button->setFlat(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setFixedSize(kButtonSize);
    button->setIconSize({kButtonSwatch, kButtonSwatch});
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    return button;
}

} // namespace

ScreenshotEditorToolBar::ScreenshotEditorToolBar(QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setSpacing(6);
    column->setContentsMargins(6, 8, 6, 8);
    const qreal ratio = devicePixelRatioF();
    for (const MarkupTool tool : allMarkupTools) {
        auto* button = new MarkupToolButton(this);
        button->setFixedSize(kButtonSize);
        // The editor tells from this name which tool a tapped button stands for, so it must stay
        // the raw value.
        button->setObjectName(markupToolRawValue(tool));
        // Both places are filled in one call, so a percent sign in a title is not taken for a
        // place marker. A key of 'x' shows as "(X)".
        QString tip = QStringLiteral("%1 (%2)").arg(markupToolTitle(tool), QString(markupToolKey(tool)).toUpper());
        if (tool == MarkupTool::Crop)
            tip += tr(" · double-click to reset");
        button->setToolTip(tip);
        button->setAccessibleName(tip);
        if (const std::optional<QString> name = markupToolSymbol(tool)) {
            // A symbol the set lacks leaves the button blank rather than
            // showing a stand-in that means something else.
            QImage symbol = platform::symbolImage(*name, kSymbolSize, Qt::black, ratio);
            if (!symbol.isNull()) {
                symbol.setDevicePixelRatio(ratio);
                button->setSymbol(QIcon(QPixmap::fromImage(symbol)));
                button->setIconSize({kSymbolSize, kSymbolSize});
            }
        } else {
            // The text tool's face is a letter, as a label looks.
            button->setText(QStringLiteral("a"));
        }
        // Called once the symbol or letter is set, and again by highlight() after each change of
        // the active state.
        button->updateLook();
        column->addWidget(button, 0, Qt::AlignHCenter);
        // The map only refers to the buttons; they are children of the column and are deleted with
        // it.
        m_toolButtons.insert(tool, button);
    }

    auto* rule = new QFrame(this);
    rule->setFixedSize(28, 2);
    rule->setStyleSheet(QStringLiteral("background-color: rgba(255, 255, 255, 153); border: none;"));
    column->addWidget(rule, 0, Qt::AlignHCenter);

    m_colorButton = styleButton(tr("Colour and line width"), this);
    m_fillButton = styleButton(tr("Fill"), this);
    column->addWidget(m_colorButton, 0, Qt::AlignHCenter);
    column->addWidget(m_fillButton, 0, Qt::AlignHCenter);
    // The column stays at its sizeHint(), so the plate is neither stretched nor squeezed by the
    // layout around it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The width comes from the 36 wide buttons and the margins of 6 on both sides: 48.
QSize ScreenshotEditorToolBar::sizeHint() const
{
    return layout()->sizeHint();
}

// Only the rounded plate is filled; the corners outside it are left unpainted.
void ScreenshotEditorToolBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath plate;
    plate.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(plate, QColor::fromRgbF(0.17f, 0.17f, 0.17f));
}

// Goes through all the buttons, so the one that was active before is cleared in the same pass.
void ScreenshotEditorToolBar::highlight(MarkupTool tool)
{
    for (auto it = m_toolButtons.cbegin(); it != m_toolButtons.cend(); ++it) {
        it.value()->setActive(it.key() == tool);
        it.value()->updateLook();
    }
}

void ScreenshotEditorToolBar::paintStyle(const QColor& color, const std::optional<QColor>& fill)
{
    const qreal ratio = devicePixelRatioF();
    m_colorButton->setIcon(swatchIcon(color, kButtonSwatch, ratio));
    m_fillButton->setIcon(swatchIcon(fill, kButtonSwatch, ratio));
}

// The caller owns the menu, and the menu its actions. The check marks are not tied together in a
// group, which is enough because they are set for one opening. A colour outside the palette leaves
// no colour checked.
std::unique_ptr<QMenu> ScreenshotEditorToolBar::colorMenu(const MarkupStyle& style) const
{
    auto menu = std::make_unique<QMenu>();
    const qreal ratio = devicePixelRatioF();
    for (const MarkupPalette::Entry& entry : MarkupPalette::colors()) {
        QAction* item = menu->addAction(swatchIcon(entry.color, kMenuSwatch, ratio), entry.name);
        item->setData(entry.color);
        item->setCheckable(true);
        item->setChecked(style.color == entry.color);
    }
    menu->addSeparator();
    // The bars are drawn in the menu's own text colour, so they stay readable on a light and on a
    // dark menu.
    const QColor ink = menu->palette().color(QPalette::WindowText);
    for (const MarkupStyle::Width& width : MarkupStyle::widths()) {
        QImage line = lineImage(width.points, ink);
        QAction* item = menu->addAction(QIcon(QPixmap::fromImage(line)), width.title);
        item->setData(width.points);
        item->setCheckable(true);
        // An exact comparison: a width that is not one of the listed values leaves no line
        // checked.
        item->setChecked(style.width == width.points);
    }
    return menu;
}

std::unique_ptr<QMenu> ScreenshotEditorToolBar::fillMenu(const MarkupStyle& style) const
{
    auto menu = std::make_unique<QMenu>();
    const qreal ratio = devicePixelRatioF();
    // Carries no data, which is what tells it apart from the colours below.
    QAction* none = menu->addAction(swatchIcon(std::nullopt, kMenuSwatch, ratio), tr("No Fill"));
    none->setCheckable(true);
    none->setChecked(!style.fill);
    menu->addSeparator();
    for (const MarkupPalette::Entry& entry : MarkupPalette::colors()) {
        QAction* item = menu->addAction(swatchIcon(entry.color, kMenuSwatch, ratio), entry.name);
        item->setData(entry.color);
        item->setCheckable(true);
        // The fill is tested first because an empty one must not be read.
        item->setChecked(style.fill && *style.fill == entry.color);
    }
    return menu;
}

// For a button of 36 × 32 this is the point (40, 32) in its own coordinates, mapped to the screen.
QPoint ScreenshotEditorToolBar::menuPoint(const QWidget* button)
{
    return button->mapToGlobal(QPoint(button->width() + 4, button->height()));
}

QImage ScreenshotEditorToolBar::lineImage(double width, const QColor& ink)
{
    QImage image(28, 14, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels, so it has to be cleared before the bar is drawn.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    // Capped at the height of the picture. A width of 4 gives a bar from y = 5 with corners of
    // radius 2; a width of 20 is drawn 14 high, from y = 0, with radius 7.
    const double height = std::min(width, 14.0);
    painter.drawRoundedRect(QRectF(2, (14 - height) / 2, 24, height), height / 2, height / 2);
    return image;
}

} // namespace nuvaro::screenshots

#pragma once

#include "screenshots/MarkupModel.h"

#include <QMap>
#include <QWidget>

#include <memory>
#include <optional>

class QMenu;
class QPushButton;

namespace nuvaro::screenshots {

class MarkupToolButton;

// The editor's vertical tool column: a dark rounded plate holding one button
// per mark-up tool (arrow, text, rectangle, pen, blur, crop), a thin rule,
// and the colour-and-width and fill buttons, which show the current style
// as swatches. It only shows; the editor connects to its buttons.
class ScreenshotEditorToolBar : public QWidget {
    Q_OBJECT
public:
    explicit ScreenshotEditorToolBar(QWidget* parent = nullptr);

    // The tool buttons; each carries its tool's raw value as object name.
    const QMap<MarkupTool, MarkupToolButton*>& toolButtons() const { return m_toolButtons; }
    QPushButton* colorButton() const { return m_colorButton; }
    QPushButton* fillButton() const { return m_fillButton; }

    // Marks `tool`'s button active and every other one inactive.
    void highlight(MarkupTool tool);
    // The swatches of the style buttons: colour, and fill or "No Fill".
    void paintStyle(const QColor& color, const std::optional<QColor>& fill);

    // The menu of palette colours (checked: `style`'s colour), a separator
    // and the line widths (checked: `style`'s width). Each colour action
    // carries its QColor as data, each width action its points.
    std::unique_ptr<QMenu> colorMenu(const MarkupStyle& style) const;
    // "No Fill" (no data), a separator and the palette colours (QColor
    // data); the style's fill checked.
    std::unique_ptr<QMenu> fillMenu(const MarkupStyle& style) const;
    // Where a style menu of `button` opens: 4 to the right of its bottom
    // right corner, in global coordinates.
    static QPoint menuPoint(const QWidget* button);

    // A 28 × 14 picture of a rounded bar 24 long and `width` high.
    static QImage lineImage(double width, const QColor& ink);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QMap<MarkupTool, MarkupToolButton*> m_toolButtons;
    QPushButton* m_colorButton = nullptr;
    QPushButton* m_fillButton = nullptr;
};

} // namespace nuvaro::screenshots

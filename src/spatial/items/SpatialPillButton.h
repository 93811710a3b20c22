#pragma once

#include "spatial/items/SpatialUI.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>


namespace nuvaro::spatial {

// The pill-shaped glass button of every Spatial view: an optional symbol and
// title centred on glass, pressed by a click that starts and ends on it.
//
// Its frame starts at (0, 0) with the width its title needs (below); the
// owner positions it and may widen or narrow it later, the title then
// truncating at its tail. One accessible button, named by the accessibility
// title when given, else by the title. Main thread only.
class SpatialPillButton : public QWidget {
    Q_OBJECT
public:
    // Glass tinted with `fill`, or clear, untinted glass.
    struct Style {
        std::optional<QColor> fill;
        static Style filled(const QColor& color) { return {color}; }
        static Style glass() { return {}; }
    };

    // Without a title the pill is a circle `height` across. Otherwise it is
    // (title width rounded up + 4) + 8 between symbol and title + 20 for the
    // symbol + 44 wide, at least twice `height`.
    SpatialPillButton(const QString& title, const std::optional<QString>& symbol, Style style, qreal height = 44,
                      qreal fontSize = 17, const std::optional<QString>& accessibilityTitle = std::nullopt,
                      QWidget* parent = nullptr);

    // Run by a press released on the button; the owner sets it.
    std::function<void()> onPress;

    // Whether presses are accepted; a button that takes none shows at 0.45.
    // Turning it off during a press lets the press end without running.
    bool isPressEnabled() const { return m_enabled; }
    void setPressEnabled(bool enabled);

    QColor iconTint() const { return m_iconTint; }
    void setIconTint(const QColor& color);

    QString title() const { return m_title; }
    // Stores the title and names the button after it; shows it when the
    // button was made with a title (one made without gains none).
    void setTitle(const QString& title);

    // The accessibility press: runs onPress when enabled; whether it did.
    bool accessibilityPress();

    // What it shows, for tests and owners.
    bool isPressed() const { return m_pressed; }
    qreal contentAlpha() const;
    qreal buttonAlpha() const;
    SpatialLabel* titleView() const { return m_label; }
    SpatialSymbolView* symbolView() const { return m_icon; }
    QWidget* content() const { return m_content; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    platform::RichText titleText(const QString& title) const;
    void layoutContent();
    void setContentAlpha(qreal alpha);

    bool m_enabled = true;
    QColor m_iconTint = Qt::white;
    SpatialLabel* m_label = nullptr;
    SpatialSymbolView* m_icon = nullptr;
    QWidget* m_glass = nullptr;
    QWidget* m_content = nullptr;
    qreal m_contentAlpha = 1;
    QFont m_font;
    QString m_title;
    bool m_pressed = false;
    std::optional<QString> m_accessibilityTitle;
};

} // namespace nuvaro::spatial

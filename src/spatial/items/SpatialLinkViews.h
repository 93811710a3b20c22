#pragma once

#include "spatial/items/SpatialUI.h"

#include <QUrl>
#include <QWidget>

#include <functional>

namespace nuvaro::spatial {

// A clickable text link on a card: the text wrapped at the width given,
// dimmed to 0.6 while pressed with the pointer on it, calling onClick with
// its URL when the press ends on it. One accessible link named by its text.
class SpatialLinkView : public QWidget {
    Q_OBJECT
public:
    // Frame (0, 0, width, the text's height at that width).
    SpatialLinkView(const platform::RichText& text, const QUrl& url, qreal width, QWidget* parent = nullptr);

    std::function<void(const QUrl&)> onClick;
    QUrl url() const { return m_url; }
    bool isPressed() const { return m_pressed; }
    qreal alpha() const { return m_alpha; }
    // The accessibility press: calls onClick (when set); always succeeds.
    bool accessibilityPress();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setAlpha(qreal alpha);

    QUrl m_url;
    bool m_pressed = false;
    qreal m_alpha = 1;
    SpatialLabel* m_label = nullptr;
};

// An invisible accessible link over a card's title ("Open <title> in
// Nuvaro"). It takes no mouse events: clicks reach the card beneath, which
// reports a click on this area as the link's press.
class SpatialTitleLinkView : public QWidget {
    Q_OBJECT
public:
    explicit SpatialTitleLinkView(const QString& title, QWidget* parent = nullptr);

    std::function<void()> onPress;
    bool accessibilityPress();
};

} // namespace nuvaro::spatial

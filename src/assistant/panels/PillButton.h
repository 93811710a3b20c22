#pragma once

#include <QAbstractButton>
#include <QString>

#include <functional>
#include <optional>

namespace nuvaro::assistant {

// The rounded button of the assistant's tiles, 30 points high: primary
// buttons are filled with the accent colour with white text, the others
// have a faint fill of the label colour and label-coloured text (both after
// the current appearance, read when painted). An optional symbol of the
// bundled set leads the title; an unknown name leaves the title alone.
//
// A press plays the generic haptic pattern, then calls onPress. It never
// takes the keyboard focus (tiles don't).
class PillButton : public QAbstractButton {
    Q_OBJECT
public:
    PillButton(const QString& title, std::optional<QString> symbol = std::nullopt, bool primary = false,
               std::function<void()> action = {}, QWidget* parent = nullptr);

    std::function<void()> onPress;

    bool isPrimary() const { return m_primary; }
    // True when the symbol was found (the button shows an image).
    bool hasImage() const { return !m_symbol.isEmpty(); }

    // The plain button's width (symbol, gap and title) plus 28; 30 high.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The symbol's name when the set holds it, else empty.
    QString m_symbol;
    bool m_primary;
};

} // namespace nuvaro::assistant

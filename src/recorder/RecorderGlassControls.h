#pragma once

#include "recorder/RecorderControlStyles.h"

#include <QString>

#include <functional>
#include <optional>

namespace nuvaro::recorder {

// A two-way link to a Boolean its owner keeps (as a rule a model
// property): the control reads it when it paints and writes it when used.
struct RecorderBoolBinding {
    std::function<bool()> get;
    std::function<void(bool)> set;
};

// The panel's capsule on/off switch: a symbol and a short title on a pill.
// On: `icon`, brand text colour on the brand fill; off: `offIcon` (or
// `icon`), secondary colour on the glass pill. A click plays the generic
// haptic and flips the binding. Accessible as a toggle named
// `accessibility` (else the title), its value "On" or "Off". The title is
// never cut: the chip widens to fit it.
//
// The chip holds no state: call refresh() (connect the owner's change
// signal to it) when the bound value changes elsewhere.
class RecorderGlassChip : public RecorderStyledButton {
    Q_OBJECT
public:
    RecorderGlassChip(QString icon, std::optional<QString> offIcon, QString title, RecorderBoolBinding isOn,
                      std::optional<QString> accessibility = std::nullopt, QWidget* parent = nullptr);

    bool isOn() const;
    // The symbol shown for the current value.
    QString shownSymbol() const;
    QString title() const { return m_title; }

    // Shows the bound value: springs to its look, updates what assistive
    // technologies read. Painting does it too.
    void refresh();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintLabel(QPainter& painter, const QRectF& bounds, const QColor& labelColor) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void syncAccessibility();

    QString m_icon;
    std::optional<QString> m_offIcon;
    QString m_title;
    RecorderBoolBinding m_isOn;
    std::optional<QString> m_accessibility;
    bool m_shownOn = false;
};

// The panel's round icon button: the symbol at `size` points, centred in a
// 30 × 30 frame whose inscribed circle is the only clickable part. A click
// plays the generic haptic, then calls `action`. `label` is its accessible
// name and its tooltip.
class RecorderGlassIcon : public RecorderStyledButton {
    Q_OBJECT
public:
    static constexpr int kFrame = 30;

    RecorderGlassIcon(QString symbol, QString label, std::function<void()> action, int size = 14,
                      QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    int symbolSize() const { return m_size; }

protected:
    void paintLabel(QPainter& painter, const QRectF& bounds, const QColor& labelColor) override;

private:
    QString m_symbol;
    int m_size;
    std::function<void()> m_action;
};

} // namespace nuvaro::recorder

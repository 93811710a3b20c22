#pragma once

#include <QList>
#include <QVariantAnimation>
#include <QWidget>

namespace nuvaro::recorder {

// The microphone's recent levels as a row of small bars, bottom-aligned in
// whatever height it is given, newest on the right, over a 4-point teal
// baseline. Each bar shares the width equally with 2 points between bars,
// is 4 + 9 × level points high and teal at opacity 0.3 + 0.45 × level.
// Inactive (the microphone off), it shows nothing at all, whatever its
// levels.
//
// Level changes ease out over 0.12 s and the switch on or off over 0.2 s
// while the strip is on screen; a hidden strip takes its values at once.
// Clicks pass through to what lies under it.
class RecorderLevelStrip final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kBaselineHeight = 4;
    static constexpr double kBarSpacing = 2;
    static constexpr double kBarMinHeight = 4;
    static constexpr double kBarRise = 9;
    static constexpr double kCornerRadius = 1.5;

    explicit RecorderLevelStrip(QList<double> levels = {}, bool active = false, QWidget* parent = nullptr);

    const QList<double>& levels() const { return m_levels; }
    bool active() const { return m_active; }
    // Each level is held within 0…1.
    void setLevels(const QList<double>& levels);
    void setActive(bool active);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<double> m_levels;
    // What the bars show now, on their way to m_levels.
    QList<double> m_shownLevels;
    QList<double> m_fromLevels;
    bool m_active = false;
    // 0 inactive … 1 active, as shown now.
    double m_shownActive = 0;
    QVariantAnimation m_levelAnimation;
    QVariantAnimation m_activeAnimation;
};

} // namespace nuvaro::recorder

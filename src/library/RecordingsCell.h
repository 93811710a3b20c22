#pragma once

#include "library/RecordingsItem.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QMenu;
class QPainter;
class QVariantAnimation;

namespace nuvaro::library {

class RecordingsDragArea;
class RecordingsModel;

// A pulse between opacities 0.55 and 1.0, each way an ease-in-out of 0.9 s,
// for what stands in for a poster not yet made; steady at 1.0 while stopped.
class RecordingsPulse : public QObject {
    Q_OBJECT
public:
    static constexpr int kHalfPeriodMs = 900;
    explicit RecordingsPulse(QObject* parent = nullptr);
    qreal opacity() const { return m_opacity; }
    bool isRunning() const;
    // Runs or stops (back to full opacity).
    void setRunning(bool running);
Q_SIGNALS:
    void changed();

private:
    QVariantAnimation* m_clock = nullptr;
    qreal m_opacity = 1;
};

// The stand-in for a poster: a rounded fill with the "film" symbol,
// pulsing while reduce motion is off. It fills whatever size it is given.
class RecordingsPlaceholder : public QWidget {
    Q_OBJECT
public:
    explicit RecordingsPlaceholder(QWidget* parent = nullptr);

    // Whether to animate; the desktop's reduce-motion setting by default.
    // Read when the placeholder is shown.
    std::function<bool()> reduceMotion;
    const RecordingsPulse& pulse() const { return *m_pulse; }

    // Draws a placeholder into `bounds` at `opacity`, in `widget`'s colours.
    static void paint(QPainter& painter, const QRectF& bounds, const QWidget* widget, qreal opacity);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    RecordingsPulse* m_pulse = nullptr;
};

// One recording in the strip: its poster (or the placeholder) with the
// length badge, its name cut in the middle on one line, and its date. The
// selected cell's poster is drawn full size with an accent border and a
// shadow, the others at 95 % with a hairline. Only the poster takes the
// mouse, through the cell's drag area: a press prepares a drag, a click
// selects, a drag carries the recording out, a right-click opens the menu.
//
// The cell does not follow the model: the strip hands it its values. It is
// one accessibility element (a button, selected when it is) whose default
// action selects and whose named actions are "Rename", "Copy Link" and
// "Open on the Web". Main thread only.
class RecordingsCell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 176;
    static constexpr QSize kPosterSize{176, 99};
    static constexpr int kSpacing = 6;
    static constexpr qreal kRadius = 8;
    static constexpr int kSelectMs = 300;
    static constexpr int kPosterFadeMs = 200;

    RecordingsCell(RecordingsModel& model, RecordingsItem item, QWidget* parent = nullptr);
    ~RecordingsCell() override;

    // The cell's height for the widget's fonts.
    static int heightFor(const QFont& font);

    // Whether to animate; the desktop's reduce-motion setting by default.
    std::function<bool()> reduceMotion;

    // Takes new values; the selection drawing and a poster that arrives
    // ease in when `animated` (and reduce motion is off).
    void setValues(RecordingsItem item, std::optional<QImage> poster, std::optional<double> duration, bool selected,
                   bool animated);

    const RecordingsItem& item() const { return m_item; }
    const std::optional<QImage>& poster() const { return m_poster; }
    const std::optional<double>& duration() const { return m_duration; }
    bool isSelected() const { return m_selected; }
    // The badge's text; empty without a length.
    QString badgeText() const;
    // The title as drawn (cut in the middle to fit).
    QString shownTitle() const;
    QString accessibleLabel() const;
    RecordingsDragArea* dragArea() const { return m_dragArea; }
    // 0 drawn plain, 1 drawn selected; between while easing.
    qreal selectionAmount() const { return m_amount; }
    const RecordingsPulse& pulse() const { return *m_pulse; }

    // A new context menu (the enabled states as they are now).
    std::unique_ptr<QMenu> menu() const;

    // The cell's actions, for its menu and its accessibility.
    void select() const;
    void rename() const;
    void copyLink() const;
    void openOnWeb() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void syncPulse();
    void animateTo(qreal amount);

    RecordingsModel& m_model;
    RecordingsItem m_item;
    std::optional<QImage> m_poster;
    std::optional<double> m_duration;
    bool m_selected = false;
    qreal m_amount = 0;
    qreal m_posterOpacity = 1;
    RecordingsDragArea* m_dragArea = nullptr;
    RecordingsPulse* m_pulse = nullptr;
    QVariantAnimation* m_selection = nullptr;
    QVariantAnimation* m_posterFade = nullptr;
};

} // namespace nuvaro::library

#pragma once

#include "overlays/CaptureLabels.h"
#include "platform/Defaults.h"
#include "platform/Scheduler.h"
#include "platform/capture/ScreenRegistry.h"

#include <QObject>
#include <QRectF>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

class QLabel;
class QPushButton;
class QWidget;

namespace nuvaro::overlays {

class HUDPanel;
class HUDSurface;
class ResizeGrip;
class TeleprompterTextView;

// The floating, resizable panel that scrolls the user's script upward at a
// steady speed while they record: the rendered script (TeleprompterMarkdown)
// behind a soft fade at its top and bottom edges, and a row of controls —
// play or pause, slower, the speed read-out, faster, smaller and larger
// text, and close (or, in the recorder's preview, Edit/Done).
//
// Two uses, chosen at construction:
// - during a recording the engine shows it, plays, pauses and toggles it,
//   and closes it at the end; close only fades it out, so the control bar
//   can bring it back;
// - as the recorder's preview it has a title and an Edit button that lets
//   the user edit the script's Markdown source in place.
//
// Buttons report through the callbacks; programmatic changes (setText,
// setSpeed, the construction speed) never call them and store nothing.
// The frame is saved per screen on every move and resize while the panel
// is on screen, the text size and speed on each of their buttons
// (TeleprompterPrefs). Scrolling steps 60 times a second on
// Scheduler::current(), moving by the time measured between steps × the
// speed. An owner that lets go of the teleprompter from one of its
// callbacks does so with deleteLater() (a button or the editor may be in
// the middle of its event). Main thread only.
class Teleprompter final : public QObject {
    Q_OBJECT
public:
    // The row's buttons.
    enum class Control { Play, Slower, Faster, Smaller, Larger, Close, Edit };

    struct Options {
        CaptureLabels labels{};
        // The recorder's preview: a title and the Edit/Done pill in place
        // of the close button.
        bool preview = false;
        // Where the frame, text size and speed are kept
        // (Defaults::standard() when null).
        platform::Defaults* store = nullptr;
    };

    static constexpr std::chrono::milliseconds kStep{16};

    // Builds the panel hidden on `screen` at its saved frame, showing
    // `text` (Markdown) rendered at the saved text size; `speed` (points
    // per second) is clamped into 10 … 200. `registry` tells which screen
    // the panel is on after a move and places it on the desktop.
    Teleprompter(const platform::capture::ScreenRegistry& registry, const platform::capture::ScreenInfo& screen,
                 QString text, double speed, Options options, QObject* parent = nullptr);
    ~Teleprompter() override;

    // Fades the panel in (0.2 s) and takes clicks again; does not resume
    // scrolling. Calls onVisibilityChanged(true).
    void show();
    // Stops scrolling and fades the panel out (0.2 s), letting clicks
    // through; it stays ordered in. Calls onVisibilityChanged(false).
    void hide();
    void toggleVisible();
    // Stops scrolling, leaves edit mode and takes the panel off screen at
    // once, without calling onVisibilityChanged.
    void close();

    // Starts scrolling (leaving edit mode first); from the top again when
    // the script was scrolled to its end. Stops by itself at the end.
    void play();
    void pause();

    // Replaces the script and returns to the top; pauses first. In edit
    // mode the editor shows the new source and editing goes on.
    void setText(const QString& text);
    // Clamps into 10 … 200 and updates the read-out only.
    void setSpeed(double speed);

    // Edit mode (preview only): the raw Markdown in a monospaced editor
    // that takes the keyboard. Done, Escape, play() and close() end it.
    void beginEditing();
    void endEditing();

    HUDPanel* panel() const { return m_panel.get(); }
    std::uint32_t windowNumber() const;
    // The panel's frame in bottom-left space.
    QRectF frame() const;

    bool isPreview() const { return m_preview; }
    bool isPlaying() const { return m_playing; }
    bool isVisible() const { return m_visible; }
    bool isEditing() const { return m_editing; }
    const QString& markdown() const { return m_markdown; }
    double speed() const { return m_speed; }
    double fontSize() const { return m_fontSize; }
    // The scroll position the teleprompter drives, in points from the top.
    double offset() const { return m_offset; }

    // The read-out of `speed`: its multiple of 40 with at most two
    // decimals and no trailing zeros, then "×" ("1×", "1.25×").
    static QString speedReadout(double speed);
    // "50 pt/s": the speed rounded (halves away from zero).
    static QString speedTooltip(double speed);

    // For the owner's placement and for tests.
    QPushButton* button(Control control) const;
    QLabel* speedLabel() const { return m_speedLabel; }
    QLabel* titleLabel() const { return m_titleLabel; }
    TeleprompterTextView* textView() const { return m_textView; }
    ResizeGrip* grip() const { return m_grip; }

    std::function<void(bool)> onVisibilityChanged;
    std::function<void(double)> onSpeedChanged;
    std::function<void(const QString&)> onTextEdited;
    std::function<void(bool)> onEditingChanged;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildRow();
    void layoutSurface();
    void layoutFade();
    void step();
    void changeSpeed(double step);
    void changeFont(double step);
    void updateSpeedLabel();
    void setPillTitle(const QString& title);
    void configureTextView(bool editing);
    void renderScript();
    void showSource();
    void scrollTo(double offset);
    void frameChanged();
    void textEdited();

    const platform::capture::ScreenRegistry& m_registry;
    platform::capture::ScreenInfo m_screen;
    CaptureLabels m_labels;
    bool m_preview;
    platform::Defaults& m_store;

    std::unique_ptr<HUDPanel> m_panel;
    HUDSurface* m_surface = nullptr;
    TeleprompterTextView* m_textView = nullptr;
    QWidget* m_row = nullptr;
    QLabel* m_speedLabel = nullptr;
    QLabel* m_titleLabel = nullptr;
    ResizeGrip* m_grip = nullptr;
    QPushButton* m_playButton = nullptr;
    QPushButton* m_slowerButton = nullptr;
    QPushButton* m_fasterButton = nullptr;
    QPushButton* m_smallerButton = nullptr;
    QPushButton* m_largerButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    QPushButton* m_editButton = nullptr;

    platform::Scheduler::Handle m_timer;
    std::chrono::milliseconds m_lastTick{0};
    bool m_playing = false;
    bool m_visible = false;
    bool m_editing = false;
    QString m_markdown;
    double m_speed;
    double m_fontSize;
    double m_offset = 0;
    // The frame last saved (or built at), bottom-left space: the X server
    // reports a place on mapping too, which is no move.
    QRectF m_savedFrame;
};

} // namespace nuvaro::overlays

#pragma once

#include "assistant/panels/GlassPanel.h"

#include <QAbstractButton>
#include <QFont>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace nuvaro::platform {
class ReduceMotion;
}

namespace nuvaro::assistant {

class KovaLabel;

// The assistant's input bar: a glass panel 380 points wide (radius 24, the
// darker glass) with the microphone button, a growing message field and a
// status line under them. It reports what the user does through its
// callbacks and shows the state the experience controller sets.
//
// The field: Return sends its whole text (possibly empty) through onSubmit,
// after emptying and shrinking it; Shift-Return or Alt-Return inserts a
// line feed; Escape, in the field or on the panel, calls onEscape. The field
// grows with its text up to six lines (fieldHeight()); every change of the
// panel's height keeps its top edge and calls onResize.
//
// The live transcript of the user's speech shows in the field, in the
// secondary colour, while the field is untouched; once the user typed, it
// shows quoted in the status line instead, and typing ends transcript
// mode. The microphone shows its state ("Talk to Kova", "Stop listening")
// and pulses while on, faster while the user speaks; not under reduce
// motion.
//
// X11 gives typed keys to the focused window only, so the bar may take the
// focus (allowsKey()); focusField() takes it. Main thread only.
class KovaBarPanel : public GlassPanel {
    Q_OBJECT
public:
    static constexpr qreal kWidth = 380;
    // Where the field wraps while measuring, and the longest field in lines.
    static constexpr qreal kMeasureWidth = 310;
    static constexpr int kMaxLines = 6;

    // Reduce motion is read from `reduceMotion` (the desktop's when null).
    explicit KovaBarPanel(platform::ReduceMotion* reduceMotion = nullptr);
    ~KovaBarPanel() override;

    std::function<void(const QString&)> onSubmit;
    std::function<void()> onMic;
    std::function<void()> onEscape;
    std::function<void()> onResize;

    // Every assignment renders again, even of the same value.
    std::optional<QString> status() const { return m_status; }
    void setStatus(std::optional<QString> status);
    std::optional<QString> liveTranscript() const { return m_liveTranscript; }
    void setLiveTranscript(std::optional<QString> transcript);
    bool micOn() const { return m_micOn; }
    void setMicOn(bool on);
    bool userSpeaking() const { return m_userSpeaking; }
    void setUserSpeaking(bool speaking);

    bool showingTranscript() const { return m_showingTranscript; }

    // Takes the keyboard focus into the field (the panel is made key).
    void focusField();

    // The field's height for `text` in `font`: ceil(L) + 2 for L the font's
    // line height (ascent + descent + leading), else the text's height wrapped
    // at kMeasureWidth plus 2 when taller, at most kMaxLines lines. An empty
    // text measures as one space, a text ending in a line feed with a space
    // after it (its last empty line counts).
    static qreal fieldHeight(const QString& text, const QFont& font);
    // The field's font: the system font at 15 points.
    static QFont fieldFont();

    QPlainTextEdit* field() const;
    QAbstractButton* mic() const;
    KovaLabel* statusLabel() const { return m_statusLabel; }
    // The pulse ring around the microphone; its "opacity" runs on the
    // Animator under the key "pulse".
    QWidget* pulse() const;
    qreal currentFieldHeight() const { return m_fieldHeight; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Field;
    class MicButton;
    class PulseRing;

    void submit();
    void insertLineFeed();
    void userEdited();
    void fitField();
    void sizeToFit(bool notify);
    void renderTranscript();
    void renderStatus();
    void renderMic();
    void setFieldText(const QString& text);
    void setFieldColor(bool secondary);

    platform::ReduceMotion* m_reduceMotion;
    Field* m_field = nullptr;
    MicButton* m_mic = nullptr;
    PulseRing* m_pulse = nullptr;
    KovaLabel* m_statusLabel = nullptr;
    qreal m_fieldHeight = 0;
    bool m_statusShown = false;
    bool m_settingText = false;

    std::optional<QString> m_status;
    std::optional<QString> m_liveTranscript;
    bool m_showingTranscript = false;
    bool m_micOn = false;
    bool m_userSpeaking = false;
};

} // namespace nuvaro::assistant

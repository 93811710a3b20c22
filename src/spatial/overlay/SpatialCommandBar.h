#pragma once

#include <QLineEdit>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>

namespace nuvaro::spatial {

class SpatialLabel;
class SpatialPillButton;
class SpatialSymbolView;

// Where the command bar's controls go in bounds of `size`, y growing
// upwards. `labelWidth` is the context label's measured text width while
// the context pill shows (none while it is hidden).
struct SpatialCommandBarLayout {
    QRectF sparkle;
    QRectF pill;        // empty while the pill is hidden
    QRectF label;       // inside the pill
    QPointF clear;      // the clear button's origin inside the pill
    QRectF field;
    QPointF mic;        // the microphone's and the glow's origin

    static SpatialCommandBarLayout of(QSizeF size, std::optional<qreal> labelWidth, bool clearVisible,
                                      bool micVisible);
};

// The request field. Return, Escape, Up, Down and Tab are taken in event():
// focus chaining takes Tab before keyPressEvent would see it.
class SpatialCommandField : public QLineEdit {
    Q_OBJECT
public:
    explicit SpatialCommandField(QWidget* parent = nullptr);
    std::function<bool(QKeyEvent*)> onCommandKey;

protected:
    bool event(QEvent* event) override;
};

// The glass bar near the overlay's bottom edge: the sparkle mark, the pill
// naming the attached document text, the request field and the microphone.
// It holds no request logic: everything goes out through the callbacks
// (each skipped while unset). Main thread only.
class SpatialCommandBar : public QWidget {
    Q_OBJECT
public:
    explicit SpatialCommandBar(const QRect& frame, QWidget* parent = nullptr);

    SpatialCommandField* field() const { return m_field; }

    // Whether the microphone is offered; the layout keeps room for it.
    bool micVisible() const { return m_micVisible; }
    void setMicVisible(bool visible);

    // Return in the field, with its text (not while a transcript shows).
    std::function<void(const QString&)> onSubmit;
    // Up (-1) or Down (+1): the text to show, or none to leave the field.
    std::function<std::optional<QString>(int)> onHistory;
    // Escape in an empty field, or while a transcript shows.
    std::function<void()> onEscape;
    std::function<void()> onTab;
    std::function<void()> onMic;
    // The user changed the field's text.
    std::function<void()> onUserEdit;
    std::function<void()> onClearContext;

    // The field shows a live transcript in place of typed text: Return does
    // nothing, Escape leaves it, the user's first edit ends it.
    bool showingTranscript() const { return m_showingTranscript; }
    void setShowingTranscript(bool showing);
    // Ends the transcript state: the field emptied, its colour restored.
    void endTranscript();

    bool listening() const { return m_listening; }
    void setListening(bool listening);
    bool kovaMic() const { return m_kovaMic; }
    void setKovaMic(bool kova) { m_kovaMic = kova; }

    void setPlaceholder(const QString& text);

    // Lays the controls out for the bar's size (also on every resize).
    void layoutContent();

    // The parts, for the owner and tests.
    QWidget* glass() const { return m_glass; }
    QWidget* contextPill() const { return m_contextPill; }
    SpatialLabel* contextLabel() const { return m_contextLabel; }
    SpatialPillButton* contextClear() const { return m_contextClear; }
    SpatialSymbolView* sparkle() const { return m_sparkle; }
    SpatialPillButton* mic() const { return m_mic; }
    QWidget* micGlow() const { return m_micGlow; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    bool handleCommandKey(QKeyEvent* event);
    void textEdited();
    void setFieldColor(const QColor& color);

    SpatialCommandField* m_field = nullptr;
    bool m_micVisible = false;
    QWidget* m_glass = nullptr;
    QWidget* m_contextPill = nullptr;
    SpatialLabel* m_contextLabel = nullptr;
    SpatialPillButton* m_contextClear = nullptr;
    QWidget* m_content = nullptr;
    SpatialSymbolView* m_sparkle = nullptr;
    SpatialPillButton* m_mic = nullptr;
    QWidget* m_micGlow = nullptr;
    bool m_listening = false;
    bool m_kovaMic = false;
    bool m_showingTranscript = false;
};

} // namespace nuvaro::spatial

#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

namespace nuvaro::assistant {

// The assistant's accent: red 1.0, green 107/255, blue 31/255.
QColor accent();

// The label colours of the assistant's panels, after the desktop's light or
// dark appearance (platform::ColorScheme::shared()), read at each call.
enum class LabelRole { Primary, Secondary, Tertiary };
QColor labelColor(LabelRole role = LabelRole::Primary);
// The primary label colour at `alpha` (the faint fills of buttons).
QColor labelColor(qreal alpha);

// The system font at `size` points and `weight`.
QFont kovaFont(qreal size, QFont::Weight weight = QFont::Normal);
// The fixed-pitch system font at `size` points (code in replies).
QFont kovaMonospaceFont(qreal size);

// A label of the assistant's panels: plain text only (the agent's and the
// user's words are never markup), in a role's colour that follows the
// appearance, a fixed width when wrapping, and at most `maxLines` lines
// (0: any number), the last one cut at its tail with an ellipsis.
class KovaLabel : public QLabel {
    Q_OBJECT
public:
    struct Style {
        QFont font;
        LabelRole role = LabelRole::Primary;
        bool wraps = true;
        int maxLines = 0;
        bool selectable = false;
        int width = 348;
    };
    KovaLabel(const QString& text, const Style& style, QWidget* parent = nullptr);

    // The whole text (text() may hold it shortened).
    QString fullText() const { return m_full; }
    void setFullText(const QString& text);
    LabelRole role() const { return m_style.role; }

    // `text` laid out in `width` with `font`, cut after `maxLines` lines with
    // an ellipsis at the tail of the last one kept; unchanged when it fits.
    static QString shortened(const QString& text, const QFont& font, qreal width, int maxLines);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColor();
    void applyText();

    Style m_style;
    QString m_full;
};

} // namespace nuvaro::assistant

#pragma once

#include "recorder/RecorderPanelModel.h"

#include <QPointer>
#include <QString>
#include <QWidget>

namespace nuvaro::recorder {

// The emoji of a finger count: ✊ for 0 (a fist), ☝️ for 1, ✌️ for 2,
// 👍 for a thumbs-up (HandGestureEngine::thumbsUp), else the count and ✋
// ("3✋").
class RecorderFingerGlyph {
public:
    RecorderFingerGlyph() = delete;
    static QString glyph(int count);
};

// The hand widgets below draw one RecorderHandHold and redraw on every
// change of it; a widget for count N is active while the hold's count is
// N. They hold no state of their own.

// The round finger-count badge of a source tile: the glyph on a tinted
// circle with the hold's progress as a ring while active (1.08 × then),
// greyed out while the hands settle. Drawn 40 × 40 in a 44 × 44 widget, so
// the enlarged badge still fits. Hidden from assistive technologies.
class RecorderFingerBadge final : public QWidget {
    Q_OBJECT
public:
    static constexpr int kSize = 40;
    static constexpr int kWidget = 44;

    RecorderFingerBadge(int count, RecorderHandHold& hand, QWidget* parent = nullptr);

    int count() const { return m_count; }
    bool active() const;
    // How much of the ring shows: the hold's progress while active, else 0.
    double ringFraction() const;
    double scale() const { return active() ? 1.08 : 1.0; }
    // Opacity 0.38 and no colour while the hands settle.
    bool greyed() const { return m_hand->settling(); }
    int glyphPixelSize() const { return m_count == 3 ? 15 : 20; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_count;
    QPointer<RecorderHandHold> m_hand;
};

// A capsule naming one hand sign: a 26-point ring (the hold's progress
// while active) around the glyph, then the text; tinted while active, at
// 0.4 opacity while the hands settle. One accessible element named
// `spoken`.
class RecorderHandHint final : public QWidget {
    Q_OBJECT
public:
    RecorderHandHint(QString glyph, QString text, int count, RecorderHandHold& hand, QString spoken,
                     QWidget* parent = nullptr);

    bool active() const;
    double ringFraction() const;
    QString text() const { return m_text; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_glyph;
    QString m_text;
    int m_count;
    QPointer<RecorderHandHold> m_hand;
};

// "Get ready…" with the whole seconds left inside the settle ring, while
// the hands settle. Named "Get ready: hand signs are read in N seconds".
class RecorderSettleHint final : public QWidget {
    Q_OBJECT
public:
    explicit RecorderSettleHint(RecorderHandHold& hand, QWidget* parent = nullptr);

    int shownNumber() const { return m_hand->settleRemaining(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void syncName();
    QPointer<RecorderHandHold> m_hand;
};

// Shows a RecorderSettleHint while the hands settle and `content` (taken
// over) once they are settled.
class RecorderSettleGate final : public QWidget {
    Q_OBJECT
public:
    RecorderSettleGate(RecorderHandHold& hand, QWidget* content, QWidget* parent = nullptr);

    bool showsHint() const;
    RecorderSettleHint* hint() const { return m_hint; }
    QWidget* content() const { return m_content; }

private:
    void sync();
    QPointer<RecorderHandHold> m_hand;
    RecorderSettleHint* m_hint;
    QWidget* m_content;
};

} // namespace nuvaro::recorder

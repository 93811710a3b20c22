#pragma once

#include <QColor>
#include <QTextEdit>
#include <QWidget>

namespace nuvaro::spatial {

// The loading placeholder of a card: three rounded bars (94 %, 76 % and 52 %
// of the width, 18 high, 34 apart) with a light sweeping across each every
// 1.4 s, the bars 0.12 s apart. One accessible progress indicator, "Loading".
class SpatialSkeletonView : public QWidget {
    Q_OBJECT
public:
    explicit SpatialSkeletonView(const QRect& frame, QWidget* parent = nullptr);

    // Bar `index`'s rectangle and its sheen's centre now.
    static QRectF barRect(int index, qreal width);
    qreal sheenX(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QByteArray sheenKey(int index) const;
};

// The countdown ring of a confirmation card: a faint track and an arc in the
// accent colour that starts at the top and shrinks to nothing when the time
// runs out. Takes no clicks; hidden from accessibility.
class SpatialCountdownRing : public QWidget {
    Q_OBJECT
public:
    SpatialCountdownRing(const QRect& frame, const QColor& accent, QWidget* parent = nullptr);

    // Restarts the arc at remaining / total (limited to 0…1) and empties it
    // over `remaining` seconds; fades the ring in over 0.2 s.
    void run(double remainingSeconds, double totalSeconds);

    // The arc's length now, as a fraction of the circle, and the ring's alpha.
    double strokeEnd() const;
    double alpha() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_accent;
};

// The draft editor: plain text, where Escape only leaves the editor (the
// focus goes, the card stays).
class SpatialDraftTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit SpatialDraftTextView(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

} // namespace nuvaro::spatial

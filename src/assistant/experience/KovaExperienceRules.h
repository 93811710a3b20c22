#pragma once

#include <QList>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <vector>

namespace nuvaro::assistant {

// The rules of the assistant's on-screen face that need no window: where
// the bar and the tiles go beside the orb, and the few spoken commands it
// acts on itself. Pure functions; bottom-left points (y upwards).
namespace KovaExperienceRules {

// A monitor's frame and the part of it windows may use.
struct Screen {
    QRectF frame;
    QRectF visibleFrame;
};

struct Layout {
    QRectF bar;
    // In the order of the heights given (oldest first).
    QList<QRectF> tiles;
    // Less than 360 points free below the orb: the column goes up.
    bool stacksUp = false;
};

inline constexpr qreal kPanelWidth = 380;
inline constexpr qreal kGap = 10;

// The bar under the orb `anchor` (above it when less than 360 points are
// free below), the tiles beyond it with the newest nearest to the bar, on
// the first of `screens` that meets the anchor (else the first, the
// primary; without screens 1200 × 800 at the origin). The column's x is the
// anchor's centre less 190, kept 8 points inside the visible frame (the
// right edge wins on a narrow screen).
Layout layout(const QRectF& anchor, const std::vector<Screen>& screens, const QSizeF& bar,
              const QList<qreal>& tileHeights);

// A final user transcript read as a command of the tiles.
struct VoiceCommand {
    enum class Kind {
        None,          // not a command: the words become a user line
        DismissAll,    // "clear …", "close all", "hide all"…
        DismissNewest, // "close", "dismiss", "hide" in at most three words
        Open,          // "open"/"show" with an ordinal, in at most five words
    };
    Kind kind = Kind::None;
    // For Open: 1…5, or -1 for "last".
    int ordinal = 0;
};
VoiceCommand voiceCommand(const QString& text);

// The row an Open ordinal picks among `items` results (at most five shown):
// none when it lies outside them.
std::optional<int> rowFor(int ordinal, int items);

} // namespace KovaExperienceRules
} // namespace nuvaro::assistant

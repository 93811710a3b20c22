#pragma once

// Movies whose picture changes colour at known times, so that a test can
// tell which moment a poster shows.

#include "platform/media/MediaPacket.h"

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

#include <optional>

namespace nuvaro::test {

struct ColourMovie {
    int width = 320;
    int height = 240;
    int frameRate = 10;
    int frames = 14;
    // Written as a fragmented stream, as the live uploads are.
    bool fragmented = false;
    std::optional<platform::media::DisplayMatrix> displayMatrix = std::nullopt;
    // The top half in this colour instead of the frame's (shows which way
    // up a picture is).
    std::optional<QColor> top = std::nullopt;
};

// The colour of frame `index`: twelve hues in turn, each far from its
// neighbours.
QColor frameColour(int index);

// The frame index (modulo twelve) whose colour is nearest to `colour`.
int nearestFrameColour(const QColor& colour);

// Writes the movie's bytes; empty on failure (`error` says why).
QByteArray writeColourMovie(const ColourMovie& movie, QString* error = nullptr);

// The average colour of a rectangle of `image`.
QColor averageColour(const QImage& image, const QRect& area);

} // namespace nuvaro::test

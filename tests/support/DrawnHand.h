#pragma once

// A hand drawn at test time for the hand-pose detector: an open right hand,
// palm to the camera, fingers spread, on a plain background. Drawn with
// shading and creases so that MediaPipe's palm detector takes it for a hand.

#include "platform/media/VideoFrame.h"

#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTransform>

#include <cstring>

namespace nuvaro::test {

inline QImage drawnHandImage(QSize size = {640, 480})
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(96, 104, 116));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size.width() / 640.0, size.height() / 480.0);

    const QColor skin(226, 182, 150);
    const QColor shade(188, 136, 108);
    const QColor line(150, 100, 80);

    // A finger: a rounded capsule from its knuckle, turned by `angle`
    // degrees, with creases at its two middle joints and a nail.
    const auto finger = [&](QPointF knuckle, double angle, double width, double length) {
        p.save();
        p.translate(knuckle);
        p.rotate(angle);
        QLinearGradient across(-width / 2, 0, width / 2, 0);
        across.setColorAt(0, shade);
        across.setColorAt(0.35, skin);
        across.setColorAt(0.65, skin);
        across.setColorAt(1, shade);
        p.setBrush(across);
        p.setPen(QPen(line, 1.5));
        p.drawRoundedRect(QRectF(-width / 2, -length, width, length + width / 2), width / 2, width / 2);
        p.setPen(QPen(line, 1.2));
        for (const double at : {0.38, 0.68})
            p.drawLine(QPointF(-width * 0.32, -length * at), QPointF(width * 0.32, -length * at));
        p.setBrush(QColor(236, 206, 190));
        p.setPen(QPen(line, 1));
        p.drawRoundedRect(QRectF(-width * 0.3, -length + 4, width * 0.6, width * 0.55), 5, 5);
        p.restore();
    };

    // Fingers first, then the palm over their roots.
    finger({262, 268}, -14, 34, 150);
    finger({305, 258}, -4, 37, 168);
    finger({348, 262}, 6, 35, 152);
    finger({388, 278}, 17, 29, 118);

    QPainterPath palm;
    palm.moveTo(245, 262);
    palm.cubicTo(280, 248, 370, 248, 402, 272);
    palm.cubicTo(412, 330, 400, 392, 372, 432);
    palm.cubicTo(345, 462, 285, 462, 262, 432);
    palm.cubicTo(238, 392, 232, 320, 245, 262);
    QRadialGradient flesh(QPointF(322, 340), 110);
    flesh.setColorAt(0, skin.lighter(106));
    flesh.setColorAt(0.7, skin);
    flesh.setColorAt(1, shade);
    p.setBrush(flesh);
    p.setPen(QPen(line, 1.5));
    p.drawPath(palm);
    // The palm's creases.
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(line, 1.4));
    p.drawArc(QRectF(262, 290, 130, 60), 200 * 16, 110 * 16);
    p.drawArc(QRectF(250, 300, 110, 110), 100 * 16, 80 * 16);

    // The thumb, out to the left from the base of the palm.
    finger({262, 392}, -58, 40, 120);
    return image;
}

// The drawn hand moved on the picture by `placement` (shifted, scaled,
// turned, mirrored), on the same background.
inline QImage placedHandImage(const QTransform& placement, QSize size = {640, 480})
{
    const QImage hand = drawnHandImage(size);
    QImage image(size, QImage::Format_RGB32);
    image.fill(QColor(96, 104, 116));
    QPainter p(&image);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setTransform(placement);
    p.drawImage(0, 0, hand);
    return image;
}

// A picture as a camera frame (BGRA).
inline platform::media::VideoFrame frameOf(const QImage& picture, platform::media::VideoFrame::Time time = {})
{
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    auto frame = platform::media::VideoFrame::allocate(image.width(), image.height(), time);
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(frame.mutablePixels() + y * frame.stride(), image.constScanLine(y), image.width() * 4);
    return frame;
}

// The drawn hand as a camera frame.
inline platform::media::VideoFrame drawnHandFrame(QSize size = {640, 480}, platform::media::VideoFrame::Time time = {})
{
    return frameOf(drawnHandImage(size), time);
}

// A frame of one plain colour, with nothing in it.
inline platform::media::VideoFrame blankFrame(QSize size = {640, 480})
{
    auto frame = platform::media::VideoFrame::allocate(size.width(), size.height(), {});
    std::memset(frame.mutablePixels(), 0x80, static_cast<std::size_t>(frame.stride()) * frame.height());
    return frame;
}

} // namespace nuvaro::test

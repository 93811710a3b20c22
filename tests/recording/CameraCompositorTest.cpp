/*
 * Composites a marked camera picture onto a grey screen frame and reads single pixels back to see
 * where the bubble landed; the geometry and the crop are also checked on their own. Placement
 * rectangles are fractions of the frame with y counted from the lower edge, whereas pixels are
 * read by row from the top, so expected rows have to be flipped. An absent placement selects the
 * default bubble. The output frame comes from a FramePool, and an empty result means nothing was
 * composited. The last test covers how long the pool's buffers live.
 */
#include "recording/CameraCompositor.h"
#include "recording/FramePool.h"

#include <QImage>

#include <gtest/gtest.h>

using nuvaro::common::CameraBubbleShape;
using nuvaro::platform::media::VideoFrame;
using nuvaro::recording::CameraCompositor;
using nuvaro::recording::CameraPlacement;
using nuvaro::recording::CompositeGeometry;
using nuvaro::recording::FramePool;

namespace {

// Bytes are stored blue, green, red, then alpha. Alpha is not read and qRgb() sets it to 255, so
// comparisons depend on colour alone.
QRgb pixel(const VideoFrame& f, int x, int y)
{
    const std::uint8_t* p = f.row(y) + x * 4;
    return qRgb(p[2], p[1], p[0]);
}

VideoFrame filled(int w, int h, const std::function<QRgb(int x, int y)>& colour)
{
    VideoFrame f = VideoFrame::allocate(w, h, std::chrono::seconds(3));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows are addressed through the stride, which may be larger than w * 4.
            std::uint8_t* p = f.mutablePixels() + y * f.stride() + x * 4;
            const QRgb c = colour(x, y);
            p[0] = qBlue(c);
            p[1] = qGreen(c);
            p[2] = qRed(c);
            p[3] = 0; // the grabber leaves alpha undefined
        }
    return f;
}

// A camera picture whose sides can be told apart: the top quarter green,
// below it the left half red and the right half blue.
VideoFrame markedCamera(int w = 320, int h = 240)
{
    // The green test comes first, so the top quarter is green across the full width. For 320 x 240
    // that is rows 0 to 59, with red and blue meeting at x = 160.
    return filled(w, h, [&](int x, int y) { return y < h / 4 ? qRgb(0, 255, 0) : x < w / 2 ? qRgb(255, 0, 0) : qRgb(0, 0, 255); });
}

VideoFrame greyFrame(int w = 1920, int h = 1080)
{
    return filled(w, h, [](int, int) { return qRgb(128, 128, 128); });
}

// Compares channel by channel, because scaling and blending shift colours slightly. Pixels that
// must stay untouched are compared exactly instead.
bool near(QRgb a, QRgb b, int tolerance = 24)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

std::string describe(QRgb c)
{
    return "rgb(" + std::to_string(qRed(c)) + "," + std::to_string(qGreen(c)) + "," + std::to_string(qBlue(c)) + ")";
}

} // namespace

TEST(CameraCompositor, GeometryOfTheBubbleOnAFrame)
{
    // On full HD the rectangle scales to 1344, 108, 384 x 324. A circle uses the width for both
    // sides, giving 384 x 384 and a radius of 192; the ring is 0.02 * 384 = 7.68, rounded to 8.
    const CameraPlacement circle{QRectF(0.7, 0.1, 0.2, 0.3), 0.02, CameraBubbleShape::Circle, 0.5};
    CameraPlacement rounded = circle;
    rounded.shape = CameraBubbleShape::Vertical;
    // The corner is a fraction of the width: 0.1 * 384 = 38.4, rounded to 38. The height stays at
    // 324, since only a circle is made square.
    rounded.corner = 0.1;
    CameraPlacement thin = circle;
    // 0.001 * 1920 is 1.92 pixels, which is raised to the minimum of 4. The ring follows the
    // raised width: 0.02 * 4 = 0.08 rounds to 0.
    thin.rect.setWidth(0.001);
    CameraPlacement negativeRing = rounded;
    // A negative ring counts as none; the rest of the geometry is unaffected.
    negativeRing.ring = -0.5;
    struct Row {
        const char* what;
        std::optional<CameraPlacement> placement;
        QSizeF frame;
        // The default bubble keeps the same distance from the right and lower edges: 1650 + 238 +
        // 32 = 1920 on full HD and 1100 + 158 + 22 = 1280 on HD.
        CompositeGeometry expected;
    } rows[] = {
        {"default, full HD", std::nullopt, {1920, 1080}, {QRectF(1650, 32, 238, 238), 119, 0, true}},
        {"default, HD", std::nullopt, {1280, 720}, {QRectF(1100, 22, 158, 158), 79, 0, true}},
        {"circle", circle, {1920, 1080}, {QRectF(1344, 108, 384, 384), 192, 8, true}},
        {"rounded rectangle", rounded, {1920, 1080}, {QRectF(1344, 108, 384, 324), 38, 8, false}},
        {"thinner than 4 pixels", thin, {1920, 1080}, {QRectF(1344, 108, 4, 4), 2, 0, true}},
        {"negative ring", negativeRing, {1920, 1080}, {QRectF(1344, 108, 384, 324), 38, 0, false}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        const CompositeGeometry g = CameraCompositor::compositeGeometry(r.placement, r.frame.width(), r.frame.height());
        EXPECT_EQ(g.rect, r.expected.rect);
        EXPECT_EQ(g.radius, r.expected.radius);
        EXPECT_EQ(g.ring, r.expected.ring);
        EXPECT_EQ(g.circle, r.expected.circle);
    }
}

TEST(CameraCompositor, AspectFillCropKeepsTheCentre)
{
    struct Row {
        QSizeF source, target;
        // The crop has the target's shape and is centred: 1280 x 720 into a square keeps 720 x 720
        // from x = (1280 - 720) / 2 = 280. A 2:1 target keeps 720 x 360 of the tall source, from y
        // = 460. With a zero side there is no ratio to apply, and the whole source comes back.
        QRectF kept;
    } rows[] = {
        {{1280, 720}, {238, 238}, {280, 0, 720, 720}},
        {{720, 1280}, {400, 200}, {0, 460, 720, 360}},
        {{0, 720}, {238, 238}, {0, 0, 0, 720}},
        {{640, 480}, {0, 238}, {0, 0, 640, 480}},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CameraCompositor::aspectFillCrop(r.source, r.target), r.kept)
            << r.source.width() << "x" << r.source.height() << " into " << r.target.width() << "x" << r.target.height();
}

// The default bubble on a full HD frame spans x 1650..1888 and, counted
// from the top, rows 810..1048.
TEST(CameraCompositor, TheCameraIsMirroredUprightAndCutToTheDisc)
{
    FramePool pool;
    const VideoFrame camera = markedCamera();
    const VideoFrame screen = greyFrame();
    const std::optional<VideoFrame> out = CameraCompositor::composite(camera, screen, std::nullopt, &pool);
    ASSERT_TRUE(out.has_value());
    ASSERT_EQ(out->width(), 1920);
    EXPECT_EQ(out->time(), screen.time());
    // Setting this variable saves the picture for a look by eye. QImage only wraps the pixels
    // here, so the frame must stay alive until the save is done.
    if (const QByteArray path = qgetenv("NUVARO_COMPOSITE_PNG"); !path.isEmpty())
        QImage(out->pixels(), out->width(), out->height(), out->stride(), QImage::Format_RGB32).save(QString::fromLocal8Bit(path));

    const int cx = 1650 + 119;
    // The bubble's lower edge is 32 pixels above the bottom, so its top row is 1080 - 32 - 238 =
    // 810.
    const int cy = 810 + 119;
    const struct {
        const char* what;
        // The green quarter covers about 59 rows of the bubble, so a probe 20 rows down is green
        // and one 20 below the centre is past it. The corner probe lies about 165 pixels from the
        // centre, outside the radius of 119.
        int x, y;
        QRgb colour;
    } probes[] = {
        {"camera's left shows at the right", cx + 60, cy + 20, qRgb(255, 0, 0)},
        {"camera's right shows at the left", cx - 60, cy + 20, qRgb(0, 0, 255)},
        {"camera's top stays at the top", cx, 810 + 20, qRgb(0, 255, 0)},
        {"outside the disc, inside the square", 1652, 812, qRgb(128, 128, 128)},
        {"beside the bubble", 1600, cy, qRgb(128, 128, 128)},
    };
    for (const auto& p : probes)
        EXPECT_TRUE(near(pixel(*out, p.x, p.y), p.colour)) << p.what << ": " << describe(pixel(*out, p.x, p.y));
    // The grabbed frame is left as it was.
    EXPECT_EQ(pixel(screen, cx, cy), qRgb(128, 128, 128));
}

TEST(CameraCompositor, TheRingIsAWhiteBandAroundThePicture)
{
    FramePool pool;
    // A 100 x 100 rounded rectangle with a 10 pixel ring at (100, 100) from the
    // lower-left corner of a 400 x 300 frame: rows 100..200 from the top.
    const CameraPlacement placement{QRectF(0.25, 1.0 / 3, 0.25, 1.0 / 3), 0.1, CameraBubbleShape::Horizontal, 0.2};
    const std::optional<VideoFrame> out =
        CameraCompositor::composite(markedCamera(), greyFrame(400, 300), placement, &pool);
    ASSERT_TRUE(out.has_value());
    // 0.9 * 255 + 0.1 * 128 is about 242.
    const QRgb ring = qRgb(242, 242, 242); // white at 0.9 over grey
    EXPECT_TRUE(near(pixel(*out, 105, 150), ring, 6)) << describe(pixel(*out, 105, 150));
    EXPECT_TRUE(near(pixel(*out, 150, 195), ring, 6)) << describe(pixel(*out, 150, 195));
    // Inside the ring the picture spans 110 to 190. This point is right of the middle and below
    // the green quarter, so mirroring puts the camera's red left side here.
    EXPECT_TRUE(near(pixel(*out, 185, 170), qRgb(255, 0, 0))) << describe(pixel(*out, 185, 170));
    EXPECT_EQ(pixel(*out, 95, 150), qRgb(128, 128, 128));
}

TEST(CameraCompositor, WithoutRoomOrMeansThePlainFrameIsWritten)
{
    FramePool pool;
    // w = 4, ring 2: nothing left inside the ring.
    const CameraPlacement tiny{QRectF(0.5, 0.5, 0.001, 0.001), 0.5, CameraBubbleShape::Vertical, 0.1};
    // w = 8, ring 3: 2 x 2 inside, just enough.
    const CameraPlacement small{QRectF(0.5, 0.5, 8.0 / 1920, 8.0 / 1080), 3.0 / 8, CameraBubbleShape::Vertical, 0.1};
    // The left edge falls at 1.5 * 1920 = 2880, beyond the frame's 1920 columns.
    const CameraPlacement offFrame{QRectF(1.5, 0.5, 0.1, 0.1), 0, CameraBubbleShape::Circle, 0.5};
    const CameraPlacement notANumber{QRectF(std::nan(""), 0.5, 0.1, 0.1), 0, CameraBubbleShape::Circle, 0.5};
    const CameraPlacement huge{QRectF(0, 0, 1e12, 1e12), 0, CameraBubbleShape::Circle, 0.5};
    const VideoFrame camera = markedCamera();
    const VideoFrame screen = greyFrame();
    FramePool* none = nullptr;
    struct Row {
        const char* what;
        VideoFrame camera;
        std::optional<CameraPlacement> placement;
        FramePool* pool;
        // False stands for an empty result, which is how composite() declines in each of these
        // cases.
        bool composited;
    } rows[] = {
        {"inner rectangle of 0", camera, tiny, &pool, false},
        {"inner rectangle of 2", camera, small, &pool, true},
        {"off the frame", camera, offFrame, &pool, false},
        {"not a number", camera, notANumber, &pool, false},
        {"far larger than the frame", camera, huge, &pool, false},
        {"no pool", camera, std::nullopt, none, false},
        {"no camera picture", VideoFrame(), std::nullopt, &pool, false},
    };
    for (const Row& r : rows)
        EXPECT_EQ(CameraCompositor::composite(r.camera, screen, r.placement, r.pool).has_value(), r.composited) << r.what;
}

TEST(FramePool, BuffersComeBackWhenTheirFramesGo)
{
    // Two is the limit on buffers that are out at once.
    FramePool pool(2);
    auto a = pool.take(64, 32, {});
    auto b = pool.take(64, 32, {});
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(pool.take(64, 32, {}).has_value()); // all out
    const std::uint8_t* reused = a->pixels;
    // The copy shares the buffer instead of duplicating it, so the buffer is free only once both
    // this and the taken frame are gone.
    VideoFrame kept = a->frame;
    a.reset();
    EXPECT_FALSE(pool.take(64, 32, {}).has_value()); // a copy still holds it
    kept = {};
    auto c = pool.take(64, 32, {});
    ASSERT_TRUE(c.has_value());
    // The other buffer is still held by b, so the one just released is the only one the pool can
    // hand out.
    EXPECT_EQ(c->pixels, reused);
    EXPECT_FALSE(pool.take(0, 32, {}).has_value());

    // A frame may outlive its pool.
    auto pool2 = std::make_unique<FramePool>(1);
    VideoFrame orphan = pool2->take(8, 8, {})->frame;
    pool2.reset();
    EXPECT_TRUE(orphan.isValid());
}

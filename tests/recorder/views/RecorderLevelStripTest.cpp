// The level strip drawn offscreen (set NUVARO_RECORDER_PNG_DIR to keep the
// pictures), and the microphone's settings, which open the permissions
// window with the microphone's help shown.
#include "recorder/RecorderLevelStrip.h"
#include "recorder/RecorderPalette.h"
#include "recorder/RecorderPanelModel.h"

#include "platform/desktop/PermissionBroker.h"
#include "status/PermissionsModel.h"
#include "status/PermissionsWindow.h"
#include "status/PermissionsWindowController.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace nuvaro::test {
namespace {

using recorder::RecorderLevelStrip;

// Fixes the strip at 160 × 24, since the tests read paint at fixed pixel positions. Leaving out
// DrawWindowBackground keeps unpainted pixels fully transparent, which paintedHeight and blank
// rely on to tell paint from nothing.
QImage render(RecorderLevelStrip& strip, const char* name)
{
    strip.resize(160, 24);
    QImage image(strip.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    strip.render(&image, {}, {}, QWidget::DrawChildren);
    if (const QByteArray folder = qgetenv("NUVARO_RECORDER_PNG_DIR"); !folder.isEmpty()) {
        // Shown over white and enlarged, so the pale bars can be seen.
        QImage shown(image.size() * 4, QImage::Format_RGB32);
        shown.fill(Qt::white);
        QPainter painter(&shown);
        painter.drawImage(shown.rect(), image);
        painter.end();
        shown.save(QDir(QString::fromUtf8(folder)).filePath(QString::fromLatin1(name) + QStringLiteral(".png")));
    }
    return image;
}

// The rows (from the top) where column x has any paint.
int paintedHeight(const QImage& image, int x)
{
    // Row y reaches image.height() − y above the bottom edge, so the topmost painted row decides:
    // in 24 rows, paint starting at row 20 gives 4. Gaps beneath that row do not lower the result,
    // and an empty column gives 0.
    int height = 0;
    for (int y = 0; y < image.height(); ++y)
        if (qAlpha(image.pixel(x, y)) > 0)
            height = std::max(height, image.height() - y);
    return height;
}

bool blank(const QImage& image)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(image.pixel(x, y)) != 0)
                return false;
    return true;
}

TEST(RecorderLevelStripTest, InactiveShowsNothingActiveZerosShowFourPointBarsOverTheBaseline)
{
    // Levels run from 0.0 for the first bar to 31 / 31 = 1.0 for the last, so one strip holds both
    // ends of the range.
    QList<double> rising;
    for (int i = 0; i < 32; ++i)
        rising.append(i / 31.0);
    RecorderLevelStrip inactive(rising, false);
    EXPECT_TRUE(blank(render(inactive, "level-strip-inactive"))) << "no bars and no baseline";

    RecorderLevelStrip zeros(QList<double>(32, 0.0), true);
    const QImage quiet = render(zeros, "level-strip-zeros");
    // Bars of (160 − 31 × 2) / 32 ≈ 3.06 points each, 5.06 apart.
    for (const int x : {1, 77, 158})
        EXPECT_EQ(paintedHeight(quiet, x), 4) << x;
    // Between two bars only the baseline shows, paler than a bar over it.
    const QRgb gap = quiet.pixel(4, 22);
    const QRgb bar = quiet.pixel(1, 22);
    EXPECT_GT(qAlpha(gap), 0);
    EXPECT_GT(qAlpha(bar), qAlpha(gap));

    RecorderLevelStrip loud(rising, true);
    const QImage levels = render(loud, "level-strip-rising");
    EXPECT_EQ(paintedHeight(levels, 1), 4) << "the oldest, silent bar";
    EXPECT_EQ(paintedHeight(levels, 158), 13) << "the newest, loudest bar: 4 + 9";
    // A bar 13 high starts at row 24 − 13 = 11, so row 12 lies inside it. 255 × 0.75 = 191.25,
    // which rounds to 191.
    EXPECT_EQ(qAlpha(levels.pixel(158, 12)), int(std::lround(255 * 0.75))) << "teal at 0.3 + 0.45";

    // Switching off while hidden takes effect at once; values are held in 0…1.
    loud.setActive(false);
    EXPECT_TRUE(blank(render(loud, "level-strip-off")));
    loud.setActive(true);
    // 7.0 is held to 1.0, so the bar reaches the same 13 rows as the loudest one above.
    loud.setLevels(QList<double>(32, 7.0));
    EXPECT_EQ(paintedHeight(render(loud, "level-strip-over"), 77), 13);
}

TEST(RecorderLevelStripTest, OnScreenChangesEaseToTheirValues)
{
    RecorderLevelStrip strip(QList<double>(32, 0.0), true);
    strip.resize(160, 24);
    // The strip has to be exposed before the change: the test above shows that a hidden one jumps
    // straight to its new values.
    strip.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&strip));

    strip.setLevels(QList<double>(32, 1.0));
    // No events are processed between setLevels and this render, so the bars cannot have arrived
    // yet.
    EXPECT_LT(paintedHeight(render(strip, "level-strip-easing"), 77), 13) << "on its way";
    // The wait processes events, which lets the easing move on, and the lambda draws afresh at
    // every poll.
    EXPECT_TRUE(QTest::qWaitFor([&] { return paintedHeight(render(strip, "level-strip-eased"), 77) == 13; }, 2000));

    strip.setActive(false);
    EXPECT_FALSE(blank(render(strip, "level-strip-fading")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return blank(render(strip, "level-strip-faded")); }, 2000));
}

TEST(RecorderLevelStripTest, MicrophoneSettingsOpenThePermissionsWindowOnTheMicrophonesHelp)
{
    QTemporaryDir folder;
    platform::PermissionBroker::Config config;
    // The socket path lies in a fresh temporary folder where nothing listens, and the short
    // timeout bounds the wait for an answer.
    config.pulseServer = "unix:" + folder.filePath(QStringLiteral("no-server")).toUtf8();
    config.pulseTimeout = std::chrono::milliseconds(200);
    // Installed before the model opens the window, so that the microphone's state is asked of this
    // broker.
    status::PermissionsWindowController::setBroker(std::make_shared<platform::PermissionBroker>(config));

    recorder::RecorderPanelModel model({});
    model.openMicrophoneSettings();
    status::PermissionsWindowController* controller = status::PermissionsWindowController::current();
    ASSERT_TRUE(controller);
    EXPECT_TRUE(controller->model().helpShown(status::PermissionKind::Microphone));
    EXPECT_FALSE(controller->model().helpShown(status::PermissionKind::Camera));
    controller->window()->reject();
    QTest::qWait(50);
}

} // namespace
} // namespace nuvaro::test

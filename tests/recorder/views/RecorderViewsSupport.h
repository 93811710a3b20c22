#pragma once

// A recorder panel model over scripted devices, on a manual clock, for the
// panel's views offscreen; and a rendering of a view over the dark glass
// (set NUVARO_RECORDER_PNG_DIR to keep the pictures).
#include "recorder/RecorderPanelModel.h"
#include "recorder/RecorderPanelSupport.h"

#include "platform/ManualClock.h"
#include "platform/ManualScheduler.h"
#include "support/RecordingHaptics.h"

#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QLayout>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace nuvaro::test {

class RecorderViewFixture : public ::testing::Test {
protected:
    using Model = recorder::RecorderPanelModel;
    using Source = Model::Source;
    using Media = ScriptedDevices::Media;

    RecorderViewFixture()
    {
        platform::Clock::setCurrent(&clock);
        platform::Scheduler::setCurrent(&scheduler);
        devices.mics = {{QStringLiteral("mic_a"), QStringLiteral("Studio Mic")},
                        {QStringLiteral("mic_b"), QStringLiteral("Built-in Microphone")}};
        devices.defaultMic = QStringLiteral("mic_b");
        devices.cameras = {{QStringLiteral("cam_a"), QStringLiteral("FaceTime HD Camera")}};
        devices.defaultCamera = QStringLiteral("cam_a");
        model = std::make_unique<Model>(devices.bind(), store, noServer);
        model->listScreens = [this] { return screens; };
        model->windowIsOpen = [](std::int64_t) { return true; };
    }
    ~RecorderViewFixture() override
    {
        model.reset();
        platform::Scheduler::setCurrent(nullptr);
        platform::Clock::setCurrent(nullptr);
    }

    // Prepared and on screen in the set-up stage, microphone access as given.
    void openSetup(std::optional<bool> micAccess = true)
    {
        devices.status[Media::audio] = micAccess;
        devices.status[Media::video] = true;
        model->prepare();
        model->setStage(Model::Stage::setup);
        model->panelDidAppear();
        if (micAccess)
            devices.answer(Media::audio, *micAccess);
    }

    static void settle()
    {
        for (int i = 0; i < 3; ++i)
            QCoreApplication::processEvents();
    }

    // The widget drawn over the dark glass, as its float shows it.
    static QImage render(QWidget& widget, const char* name)
    {
        // Shown, laid out for the current state, its springs come to rest.
        widget.show();
        if (widget.layout())
            widget.layout()->activate();
        widget.adjustSize();
        QTest::qWait(450);
        QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(QColor(34, 34, 38));
        widget.render(&image, {}, {}, QWidget::DrawChildren);
        if (const QByteArray folder = qgetenv("NUVARO_RECORDER_PNG_DIR"); !folder.isEmpty())
            image.save(QDir(QString::fromUtf8(folder)).filePath(QString::fromLatin1(name) + QStringLiteral(".png")));
        return image;
    }

    QTemporaryDir folder;
    platform::Defaults store{folder.filePath(QStringLiteral("defaults.json"))};
    const platform::audio::AudioServer noServer{"unix:" + folder.filePath(QStringLiteral("no-server")).toUtf8(),
                                                std::chrono::milliseconds(200)};
    platform::ManualClock clock;
    platform::ManualScheduler scheduler{&clock};
    RecordingHaptics haptics;
    ScriptedDevices devices;
    std::vector<platform::capture::ScreenInfo> screens{namedScreen(7, QStringLiteral("DP-1"))};
    std::unique_ptr<Model> model;
};

} // namespace nuvaro::test

// The camera preview before recording on a private X display, fed by a
// synthetic camera of a broker of the test's own; camera access is answered
// by the test, late when it matters.

#include "../ScriptedHub.h"

#include "overlays/CameraBubble.h"
#include "platform/camera/CameraBroker.h"
#include "platform/capture/ScreenRegistry.h"
#include "support/PrivateDisplay.h"

#include <QTest>

namespace nuvaro::test {
namespace {

using common::CameraBubbleShape;
using platform::camera::CameraBroker;

const DisplayForSuite kDisplay("CameraPreview", {});

const QString kCam = QStringLiteral("test-cam");

class CameraPreview : public ScriptedHub {
protected:
    void SetUp() override
    {
        broker.registerSyntheticDevice({kCam, QStringLiteral("Test camera")}, CameraBroker::testPattern());
        ScriptedHub::SetUp();
        services.hub.registry = &registry;
        services.hub.cameras = &broker;
        services.hub.requestAccess = [this](Seams::MediaType, std::function<void(bool)> answer) {
            access.push_back(std::move(answer));
        };
        services.hub.panelShapeChanged = [this](CameraBubbleShape shape) {
            log(QStringLiteral("panelShape %1").arg(static_cast<int>(shape)));
        };
        services.screenUnderPointer = [this] { return registry.primary(); };
        hub = std::make_unique<capture::DesktopCapture>(services);
    }
    void TearDown() override
    {
        ScriptedHub::TearDown();
        QTest::qWait(50); // the bubbles let go on a later turn
    }
    // The camera is closed once the dropped bubble let go of it (on a
    // later turn of the event loop).
    bool closed()
    {
        return QTest::qWaitFor([this] { return !broker.isOpen(kCam); }, 5000);
    }
    // Answers the access request number `n` (from 0).
    void grant(std::size_t n, bool granted = true) { access.at(n)(granted); }

    platform::capture::ScreenRegistry registry;
    CameraBroker broker;
    std::vector<std::function<void(bool)>> access;
};

TEST_F(CameraPreview, OnlyTheLatestRequestShowsWhileThePanelIsOpen)
{
    // Two quick requests answered in order: only the second shows.
    hub->setCameraPreview(kCam, std::nullopt, CameraBubbleShape::Circle);
    hub->setCameraPreview(kCam, std::nullopt, CameraBubbleShape::Vertical);
    grant(0);
    EXPECT_FALSE(hub->previewBubble());
    EXPECT_FALSE(broker.isOpen(kCam));
    EXPECT_EQ(broker.openCount(kCam), 0);
    grant(1);
    ASSERT_TRUE(hub->previewBubble());
    EXPECT_EQ(hub->previewBubble()->shape(), CameraBubbleShape::Vertical);
    EXPECT_TRUE(hub->previewBubble()->isShown());
    EXPECT_TRUE(broker.isOpen(kCam));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(hub->previewBubble()->panel()));

    // Off: the bubble goes at once and nobody holds the camera.
    hub->setCameraPreview(std::nullopt, std::nullopt, CameraBubbleShape::Circle);
    EXPECT_FALSE(hub->previewBubble());
    EXPECT_FALSE(hub->previewSession());
    EXPECT_TRUE(closed());

    // Answered after the panel closed, refused, or for an unknown camera:
    // nothing shows and no subscriber is left.
    const struct {
        const char* name;
        QString id;
        bool panel, granted;
    } nothing[] = {{"panel closed", kCam, false, true},
                   {"access refused", kCam, true, false},
                   {"unknown camera", QStringLiteral("no-such-cam"), true, true}};
    for (const auto& row : nothing) {
        panelShown = row.panel;
        hub->setCameraPreview(row.id, std::nullopt, CameraBubbleShape::Circle);
        grant(access.size() - 1, row.granted);
        EXPECT_FALSE(hub->previewBubble()) << row.name;
        EXPECT_FALSE(hub->previewSession()) << row.name;
        EXPECT_TRUE(closed()) << row.name;
    }
}

TEST_F(CameraPreview, TheBubbleReportsToThePanel)
{
    const auto screen = registry.primary();
    ASSERT_TRUE(screen);
    hub->setCameraPreview(kCam, screen, CameraBubbleShape::Circle);
    grant(0);
    ASSERT_TRUE(hub->previewBubble());
    take();

    // The panel's shape change reaches the bubble, and the bubble's own
    // change reaches the panel.
    hub->setPreviewShape(CameraBubbleShape::Horizontal);
    EXPECT_EQ(hub->previewBubble()->shape(), CameraBubbleShape::Horizontal);
    EXPECT_EQ(take(), QStringList{QStringLiteral("panelShape %1").arg(static_cast<int>(CameraBubbleShape::Horizontal))});

    // The user closes the bubble: the panel hears that no camera is chosen
    // and, as the real panel does, turns the preview off from inside the
    // bubble's own hook.
    services.hub.panelSetCamera = [this](const std::optional<QString>& id) {
        log(QStringLiteral("panelSetCamera ") + id.value_or(QStringLiteral("none")));
        hub->setCameraPreview(id, std::nullopt, CameraBubbleShape::Circle);
    };
    hub = std::make_unique<capture::DesktopCapture>(services);
    hub->setCameraPreview(kCam, screen, CameraBubbleShape::Circle);
    grant(access.size() - 1);
    ASSERT_TRUE(hub->previewBubble());
    take();
    auto* bubble = hub->previewBubble();
    bubble->onClose();
    EXPECT_EQ(take(), QStringList{QStringLiteral("panelSetCamera none")});
    EXPECT_FALSE(hub->previewBubble());
    EXPECT_TRUE(closed());

    // A late answer of a request made before the hub went is harmless.
    hub->setCameraPreview(kCam, screen, CameraBubbleShape::Circle);
    auto late = access.back();
    hub.reset();
    late(true);
    EXPECT_TRUE(closed());
}

} // namespace
} // namespace nuvaro::test

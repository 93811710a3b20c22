// The recorder panel's pop-up menus read without showing them: their items,
// states and icons for the model's devices, what choosing an item does, and
// where a menu pops up.
#include "recorder/RecorderPanelMenus.h"

#include "recorder/RecorderPanelSupport.h"

#include "platform/ManualScheduler.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

namespace nuvaro::test {
namespace {

using namespace std::chrono_literals;
using recorder::RecorderPanelMenus;
using recorder::RecorderPanelModel;
using MenuKind = RecorderPanelModel::MenuKind;

// "-" for a separator, else the title with "*" when checked.
QStringList rows(const QMenu& menu)
{
    // Besides listing the titles, this checks that every item that is not a separator is enabled,
    // checkable and has an icon, so each test that compares rows tests that as well. A failed
    // check is reported without ending the listing.
    QStringList out;
    for (const QAction* action : menu.actions()) {
        // Taken first, because a separator has neither the icon nor the title asked for below.
        if (action->isSeparator()) {
            out << QStringLiteral("-");
            continue;
        }
        EXPECT_TRUE(action->isEnabled() && action->isCheckable()) << action->text().toStdString();
        EXPECT_FALSE(action->icon().isNull()) << action->text().toStdString();
        // As shown: "&&" is one ampersand.
        out << QString(action->text()).replace(QStringLiteral("&&"), QStringLiteral("&")) +
                   (action->isChecked() ? QStringLiteral("*") : QString());
    }
    return out;
}

// Finds an item by the title the user sees, with "&&" read as one ampersand. The first match wins,
// and an unknown title gives null, which the callers here trigger without a check, so they must
// pass a title the menu has.
QAction* item(const QMenu& menu, const QString& title)
{
    for (QAction* action : menu.actions())
        if (QString(action->text()).replace(QStringLiteral("&&"), QStringLiteral("&")) == title)
            return action;
    return nullptr;
}

// Holds a model over two scripted cameras and two microphones, with its own settings file and no
// audio server, and builds menus from it. Ids and titles differ, so a test can tell what is shown
// from what is stored.
class RecorderPanelMenusTest : public ::testing::Test {
protected:
    RecorderPanelMenusTest()
    {
        // The scheduler becomes current before the model is built and is withdrawn after the model
        // is gone, so the model lives wholly within its time.
        platform::Scheduler::setCurrent(&scheduler);
        devices.cameras = {{QStringLiteral("cam_a"), QStringLiteral("Cam A")},
                           {QStringLiteral("cam_b"), QStringLiteral("Cam B")}};
        devices.mics = {{QStringLiteral("mic_a"), QStringLiteral("Mic A")},
                        {QStringLiteral("mic_b"), QStringLiteral("Mic B")}};
        devices.status[ScriptedDevices::Media::audio] = true;
        model = std::make_unique<RecorderPanelModel>(devices.bind(), store, noServer);
        model->listScreens = [] { return std::vector<platform::capture::ScreenInfo>{}; };
    }
    ~RecorderPanelMenusTest() override
    {
        // Destroyed here by hand, because the members go after this body has run, when the
        // scheduler is no longer current.
        model.reset();
        platform::Scheduler::setCurrent(nullptr);
    }

    std::unique_ptr<QMenu> menu(MenuKind kind)
    {
        // build() hands over a bare pointer that the caller owns. Each call reads the model
        // afresh, so tests ask for a new menu after a change. A menu used as a temporary lives to
        // the end of its statement, long enough to trigger an item.
        return std::unique_ptr<QMenu>(RecorderPanelMenus::build(kind, *model));
    }

    // The order of these members matters: the folder comes first because the store and the server
    // address take their paths from it, and the model last because it is built over the ones
    // before it.
    QTemporaryDir folder;
    platform::Defaults store{folder.filePath(QStringLiteral("defaults.json"))};
    // The socket path lies in the new temporary folder, where nothing creates it, so there is no
    // server to reach.
    const platform::audio::AudioServer noServer{"unix:" + folder.filePath(QStringLiteral("none")).toUtf8(), 200ms};
    platform::ManualScheduler scheduler;
    ScriptedDevices devices;
    std::unique_ptr<RecorderPanelModel> model;
};

TEST_F(RecorderPanelMenusTest, CameraMenuFollowsTheChosenCamera)
{
    // Stored before prepare(), so that the model comes up without a camera although two are
    // listed.
    store.setValue(RecorderPanelModel::cameraKey, QString());
    model->prepare();
    ASSERT_FALSE(model->cameraId());
    auto camera = menu(MenuKind::camera);
    EXPECT_EQ(rows(*camera), (QStringList{"No camera*", "-", "Cam A", "Cam B"}));

    item(*camera, QStringLiteral("Cam B"))->trigger();
    // One trigger has to reach both the model and the stored setting, and both hold the id, not
    // the title.
    EXPECT_EQ(model->cameraId(), QStringLiteral("cam_b"));
    EXPECT_EQ(store.value(RecorderPanelModel::cameraKey).toString(), QStringLiteral("cam_b"));
    EXPECT_EQ(rows(*menu(MenuKind::camera)), (QStringList{"No camera", "-", "Cam A", "Cam B*"}));
    // The pictures are made just when the folder is named in the environment. Nothing in this
    // block is checked, so it cannot change the result of the test.
    if (const QByteArray dir = qgetenv("NUVARO_RECORDER_PNG_DIR"); !dir.isEmpty()) {
        int x = 0;
        QImage sheet(QSize(900, 260), QImage::Format_ARGB32);
        sheet.fill(QColor(60, 60, 66));
        QPainter painter(&sheet);
        for (const MenuKind kind : {MenuKind::camera, MenuKind::microphone, MenuKind::more}) {
            auto shown = menu(kind);
            // The menu is never shown, so it is given its natural size before it is grabbed.
            shown->adjustSize();
            const QPixmap picture = shown->grab();
            painter.drawPixmap(10 + x, 10, picture);
            // Leaves a gap of 20 between the menus: after one 200 wide, x is 220 and the next is
            // drawn at 230.
            x += picture.width() + 20;
        }
        // The painter must let go of the image before it is saved.
        painter.end();
        sheet.save(QString::fromLocal8Bit(dir) + QStringLiteral("/recorder-panel-menus.png"));
    }

    item(*menu(MenuKind::camera), QStringLiteral("No camera"))->trigger();
    EXPECT_FALSE(model->cameraId());
}

TEST_F(RecorderPanelMenusTest, MicrophoneMenuShowsOffWithARememberedDevice)
{
    model->prepare();
    model->selectMic(QStringLiteral("mic_b"));
    // Turning the microphone off keeps the remembered device, so the check mark has to follow the
    // on state and not the id: "Mic B" stays unmarked though mic_b is still set.
    model->setMic(false);
    ASSERT_EQ(model->micDeviceId(), QStringLiteral("mic_b"));
    EXPECT_EQ(rows(*menu(MenuKind::microphone)), (QStringList{"No microphone*", "-", "Mic A", "Mic B"}));

    // Choosing a device also turns the microphone on again; no separate setMic(true) is needed.
    item(*menu(MenuKind::microphone), QStringLiteral("Mic A"))->trigger();
    EXPECT_TRUE(model->micOn());
    EXPECT_EQ(model->micDeviceId(), QStringLiteral("mic_a"));
    EXPECT_EQ(rows(*menu(MenuKind::microphone)), (QStringList{"No microphone", "-", "Mic A*", "Mic B"}));

    item(*menu(MenuKind::microphone), QStringLiteral("No microphone"))->trigger();
    EXPECT_FALSE(model->micOn());
    EXPECT_EQ(store.value(RecorderPanelModel::micKey).toString(), QString());
}

TEST_F(RecorderPanelMenusTest, DeviceNamesShowAsTheyAre)
{
    // A single "&" in an action's text marks a mnemonic, so the title must double each one, while
    // the id has to come back from the trigger unchanged.
    devices.cameras = {{QStringLiteral("cam&1"), QStringLiteral("Tom & Jerry's &Cam")}};
    devices.mics = {{QStringLiteral("m"), QStringLiteral("<b>Mic</b>\u202E")}};
    model->prepare();
    auto camera = menu(MenuKind::camera);
    // Compared as raw text, since rows() would undo the doubling under test.
    EXPECT_EQ(camera->actions().last()->text(), QStringLiteral("Tom && Jerry's &&Cam")) << "no mnemonic";
    camera->actions().last()->trigger();
    EXPECT_EQ(model->cameraId(), QStringLiteral("cam&1"));
    // Markup and the right-to-left override character stay in the title as they are. The star
    // shows that the only microphone is the chosen one after prepare().
    EXPECT_EQ(rows(*menu(MenuKind::microphone)).last(), QStringLiteral("<b>Mic</b>\u202E*"));
}

TEST_F(RecorderPanelMenusTest, EmptyListsHaveNoSeparator)
{
    devices.cameras.clear();
    devices.mics.clear();
    model->prepare();
    EXPECT_EQ(rows(*menu(MenuKind::camera)), (QStringList{"No camera*"}));
    EXPECT_EQ(rows(*menu(MenuKind::microphone)), (QStringList{"No microphone*"}));
}

TEST_F(RecorderPanelMenusTest, MoreMenuGoesThroughTheModelsHooks)
{
    QStringList calls;
    // The flag prints as 0 or 1, which tells the two screenshot items apart in the list of calls.
    model->onScreenshot = [&](bool area) { calls << QStringLiteral("shot %1").arg(area); };
    model->onOpenLibrary = [&] { calls << QStringLiteral("library"); };
    model->onOpenSettings = [&] { calls << QStringLiteral("settings"); };
    auto more = menu(MenuKind::more);
    EXPECT_EQ(rows(*more), (QStringList{"Screenshot", "Screenshot area", "-", "My Recordings and Screenshots",
                                        QStringLiteral("Settings\u2026")}));
    // Triggered in menu order, so the list checks both which hook each item reaches and that it is
    // called once.
    for (QAction* action : more->actions())
        if (!action->isSeparator())
            action->trigger();
    EXPECT_EQ(calls, (QStringList{"shot 0", "shot 1", "library", "settings"}));

    // An item outliving its model does nothing.
    model.reset();
    // The menu belongs to the test and outlives the model, so its items must not reach into the
    // model that is gone.
    item(*more, QStringLiteral("Screenshot"))->trigger();
    EXPECT_EQ(calls.size(), 4);
}

TEST(RecorderPanelMenusPopUp, AtTheClickElseLeftOfTheAnchorsCentre)
{
    QWidget window;
    window.setGeometry(300, 200, 400, 100);
    auto* view = new QWidget(&window);
    view->setGeometry(0, 0, 400, 100);
    window.show();
    QWidget other;
    other.show();
    // The view is 400 by 100, so its centre is (200, 50) and the expected point lies 120 to the
    // left of it, at (80, 50), before being mapped to the screen. Mapping it through the view
    // keeps the test right wherever the window really lands.
    const QPoint centreLeft = view->mapToGlobal(QPoint(200 - 120, 50));

    using Click = RecorderPanelMenus::Click;
    struct Case {
        const char* name;
        std::optional<Click> click;
        QPoint expected;
    };
    const QPoint at(650, 260);
    // A click counts when it is in the view's own window and is a press of either button or a
    // release of the left one. A right release, a click elsewhere or no click falls back to the
    // anchor.
    const Case cases[] = {
        {"no click (a key)", std::nullopt, centreLeft},
        {"left press", Click{window.windowHandle(), QEvent::MouseButtonPress, Qt::LeftButton, at}, at},
        {"left release", Click{window.windowHandle(), QEvent::MouseButtonRelease, Qt::LeftButton, at}, at},
        {"right press", Click{window.windowHandle(), QEvent::MouseButtonPress, Qt::RightButton, at}, at},
        {"right release", Click{window.windowHandle(), QEvent::MouseButtonRelease, Qt::RightButton, at}, centreLeft},
        {"another window", Click{other.windowHandle(), QEvent::MouseButtonPress, Qt::LeftButton, at}, centreLeft},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecorderPanelMenus::popUpPoint(*view, c.click), c.expected) << c.name;
}

} // namespace
} // namespace nuvaro::test

// The File menu's dock-apps submenu: its items, and what they do.
#include "ManagerWorld.h"
#include "dockapps/DockAppsPaths.h"
#include "shell/AppMenus.h"
#include "support/TestEnvironment.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QSemaphore>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::dockapps;
using nuvaro::test::ManagerWorld;

namespace {

// Returns void because ASSERT_TRUE needs that; a failure there ends this helper, not the test that
// called it.
void add(ManagerWorld& world, const QString& key, const QString& label)
{
    DockAppEntry e = ManagerWorld::entry(key);
    e.label = label;
    world.apps().registry().setEntry(key, e);
    ASSERT_TRUE(QDir().mkpath(world.bundlePath(e.fileName) + QStringLiteral("/Contents/Resources")));
    // A new QImage holds undefined pixels, hence the fill. The saved file gives the bundle a real
    // icon, which the menu test expects to find on the item.
    QImage icon(64, 64, QImage::Format_ARGB32);
    icon.fill(Qt::darkCyan);
    icon.save(world.bundlePath(e.fileName) + QStringLiteral("/Contents/Resources/AppIcon.png"));
}

// Separators become "--", so one list comparison checks their place along with the items.
QStringList texts(const QMenu& menu)
{
    QStringList out;
    for (const QAction* action : menu.actions())
        out.append(action->isSeparator() ? QStringLiteral("--") : action->text());
    return out;
}

// Matches the stored text exactly, so a search has to include the trailing "…" of the removal
// items and the doubled "&" of a label such as "R&&D". Gives null when nothing matches.
QAction* find(const QMenu& menu, const QString& text)
{
    for (QAction* action : menu.actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

TEST(DockAppsMenu, ListsTheAppsByLabel)
{
    ManagerWorld world;
    // Made without a parent, so the unique_ptr is its owner.
    std::unique_ptr<QMenu> menu(world.apps().makeMenu(nullptr));
    EXPECT_EQ(menu->title(), QStringLiteral("Nuvaro Apps"));
    world.apps().fill(menu.get());
    // With an empty registry the menu holds two hint lines, both disabled, and neither "Show in
    // Files" nor "Remove".
    EXPECT_EQ(texts(*menu), (QStringList{"No Apps in the Dock Yet", "Right-click an app on your desk to add it"}));
    for (const QAction* action : menu->actions())
        EXPECT_FALSE(action->isEnabled());

    // Keys and labels sort differently on purpose. By label, case-sensitively, capitals come
    // before small letters: Alpha (key c), R&D, alpha (key a), beta (key b).
    add(world, QStringLiteral("b"), QStringLiteral("beta"));
    add(world, QStringLiteral("a"), QStringLiteral("alpha"));
    add(world, QStringLiteral("c"), QStringLiteral("Alpha"));
    add(world, QStringLiteral("rd"), QStringLiteral("R&D"));
    // Opening it fills it.
    Q_EMIT menu->aboutToShow();
    // The hint lines from the first fill are gone, so filling replaces what was there. "&" is
    // doubled because a single one in an action's text marks a shortcut letter and would not be
    // shown.
    EXPECT_EQ(texts(*menu), (QStringList{"Alpha", "R&&D", "alpha", "beta", "--", "Show in Files", "Remove"}));
    EXPECT_FALSE(menu->actions().at(0)->icon().isNull());
    QMenu* remove = find(*menu, QStringLiteral("Remove"))->menu();
    ASSERT_NE(remove, nullptr);
    EXPECT_EQ(texts(*remove), (QStringList{"Alpha…", "R&&D…", "alpha…", "beta…"}));
    // The removal items carry no icon, though the same apps have one in the main list.
    EXPECT_TRUE(remove->actions().at(0)->icon().isNull());

    QString shown;
    // Stands in for opening a file manager and keeps the folder it was asked to show.
    world.apps().revealFolder = [&shown](const QString& folder) { shown = folder; };
    find(*menu, QStringLiteral("Show in Files"))->trigger();
    EXPECT_EQ(shown, paths::folder());

}

TEST(DockAppsMenu, RemoveAsksAndSaysWhatWentWrong)
{
    ManagerWorld world;
    add(world, QStringLiteral("mail"), QStringLiteral("Mail"));
    QStringList asked;
    bool answer = false;
    world.apps().confirmRemoval = [&](const QString& message, const QString& informative) {
        asked = {message, informative};
        return answer;
    };
    // Builds a new menu each time, as its items depend on the registry at that moment. The menu is
    // destroyed when this returns, while a removal may still be going on, so the removal cannot
    // rely on the menu.
    auto removeMail = [&] {
        std::unique_ptr<QMenu> menu(world.apps().makeMenu(nullptr));
        world.apps().fill(menu.get());
        find(*find(*menu, QStringLiteral("Remove"))->menu(), QStringLiteral("Mail…"))->trigger();
    };

    // Cancel leaves it.
    removeMail();
    EXPECT_EQ(asked, (QStringList{"Remove Mail from the Dock?",
                                  "Mail is moved to the Trash and signed out. You can add it again from its icon on "
                                  "your desk."}));
    EXPECT_TRUE(world.apps().registry().entry(QStringLiteral("mail")));
    EXPECT_TRUE(world.alerts.isEmpty());

    // While a build runs: the busy alert.
    answer = true;
    // Keeps the build of crm running until the test lets it go; the lambda shares ownership, so
    // the gate outlives its last use.
    auto gate = std::make_shared<QSemaphore>();
    DockApps::Environment environment = world.environment();
    environment.build = [gate](const ShimBuilder::Spec&, const QString&, const QString&) -> std::optional<ShimError> {
        gate->acquire();
        return std::nullopt;
    };
    world.remake(environment);
    // Set on the manager as it is after the remake. The question's text was checked above, so from
    // here just the answer counts.
    world.apps().confirmRemoval = [&](const QString&, const QString&) { return answer; };
    add(world, QStringLiteral("crm"), QStringLiteral("CRM"));
    world.apps().regenerateWhenIdle(QStringLiteral("crm"));
    ASSERT_TRUE(world.apps().busy());
    removeMail();
    // Checked without waiting: a removal refused for being busy raises its alert before the click
    // returns.
    ASSERT_EQ(world.alerts.size(), 1);
    EXPECT_EQ(world.alerts[0], (QPair<QString, QString>{"Couldn't remove Mail", "Nuvaro Desktop is busy. Try again in a moment."}));
    gate->release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !world.apps().busy(); }, 20000));

    // A bundle that stays.
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash");
    // A plain file where the Trash folder should be makes the move to the Trash fail.
    ASSERT_TRUE(test::writeFile(trash, "not a folder"));
    removeMail();
    // Unlike the busy alert, this one comes after the removal has been tried, so it needs the
    // event loop.
    ASSERT_TRUE(QTest::qWaitFor([&] { return world.alerts.size() == 2; }, 20000));
    EXPECT_EQ(world.alerts[1], (QPair<QString, QString>{"Couldn't remove Mail",
                                                        "Something went wrong while removing the app. Try again."}));
    EXPECT_TRUE(world.apps().registry().entry(QStringLiteral("mail")));

    // Removed.
    ASSERT_TRUE(QFile::remove(trash));
    removeMail();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !world.apps().registry().entry(QStringLiteral("mail")); }, 20000));
    // Still the two alerts from before: a removal that works says nothing.
    EXPECT_EQ(world.alerts.size(), 2);
}

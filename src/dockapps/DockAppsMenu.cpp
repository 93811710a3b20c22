/*
 * Builds the menu of installed dock apps and carries out its commands: open one, show their
 * folder, remove one. The menu is refilled from the registry whenever it is about to show, and its
 * actions hold only a key and a weak pointer to the manager. Each command therefore looks its
 * entry up again when triggered, since the registry or the manager may have changed while the menu
 * was open. Removal asks first, then reports failures through an alert.
 */
#include "dockapps/DockApps.h"

#include "dockapps/DockAppsDialogs.h"
#include "dockapps/DockAppsPaths.h"
#include "platform/desktop/FileManager.h"

#include <QAction>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QPixmap>

#include <algorithm>

namespace nuvaro::dockapps {
namespace {

// A label as a menu shows it: "&" would otherwise start a mnemonic.
QString menuText(const QString& label)
{
    // For example, "R&D" becomes "R&&D" and is displayed as "R&D".
    QString text = label;
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

QIcon bundleIcon(const QString& bundle)
{
    const QPixmap pixmap(bundle + QStringLiteral("/Contents/Resources/AppIcon.png"));
    // A missing or unreadable image gives an empty icon, so the app is still listed. Otherwise the
    // image is fitted into 16 by 16 with its proportions kept: 512 by 256 becomes 16 by 8.
    if (pixmap.isNull())
        return {};
    return QIcon(pixmap.scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

} // namespace

QMenu* DockApps::makeMenu(QWidget* parent)
{
    auto* menu = new QMenu(QStringLiteral("Nuvaro Apps"), parent);
    std::weak_ptr<DockApps*> weak = self_;
    // Rebuilt from the registry each time it opens; left as it is once the
    // manager is gone.
    QObject::connect(menu, &QMenu::aboutToShow, menu, [weak, menu] {
        if (const auto self = weak.lock())
            (*self)->fill(menu);
    });
    return menu;
}

// Equal labels keep the registry's key order, because the sort is stable and the map's values come
// sorted by key.
void DockApps::fill(QMenu* menu)
{
    menu->clear();
    QList<DockAppEntry> entries = registry_.all().values();
    // Code-point order, capitals first; not localised.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const DockAppEntry& a, const DockAppEntry& b) { return a.label < b.label; });
    // With no apps, two disabled lines serve as a hint, and the folder and Remove items are left
    // out.
    if (entries.isEmpty()) {
        menu->addAction(QStringLiteral("No Apps in the Dock Yet"))->setEnabled(false);
        menu->addAction(QStringLiteral("Right-click an app on your desk to add it"))->setEnabled(false);
        return;
    }
    std::weak_ptr<DockApps*> weak = self_;
    // Filled in the same loop as the main list so both share one order, but attached last, below
    // the separator.
    auto* removeMenu = new QMenu(QStringLiteral("Remove"), menu);
    for (const DockAppEntry& entry : entries) {
        const QString key = entry.key;
        QAction* open = menu->addAction(bundleIcon(entry.path()), menuText(entry.label));
        QObject::connect(open, &QAction::triggered, menu, [weak, key] {
            if (const auto self = weak.lock())
                (*self)->openFromMenu(key);
        });
        QAction* remove = removeMenu->addAction(menuText(entry.label) + QChar(0x2026));
        QObject::connect(remove, &QAction::triggered, menu, [weak, key] {
            if (const auto self = weak.lock())
                (*self)->removeFromMenu(key);
        });
    }
    menu->addSeparator();
    QAction* show = menu->addAction(QStringLiteral("Show in Files"));
    QObject::connect(show, &QAction::triggered, menu, [weak] {
        if (const auto self = weak.lock())
            (*self)->showFolder();
    });
    menu->addMenu(removeMenu);
}

void DockApps::openFromMenu(const QString& key)
{
    // Gone since the menu opened: nothing to open.
    if (registry_.entry(key))
        launch(key);
}

void DockApps::showFolder()
{
    // A set hook takes the place of the file manager.
    if (revealFolder)
        revealFolder(paths::folder());
    else
        platform::FileManager::reveal(paths::folder());
}

void DockApps::removeFromMenu(const QString& key)
{
    const std::optional<DockAppEntry> entry = registry_.entry(key);
    if (!entry)
        return;
    // Copied because the failure alert needs the label after the removal attempt has ended.
    const QString label = entry->label;
    const QString message = QStringLiteral("Remove %1 from the Dock?").arg(label);
    const QString informative =
        QStringLiteral("%1 is moved to the Trash and signed out. You can add it again from its icon on your desk.")
            .arg(label);
    // The hook, if set, answers instead of the dialog. The dialog blocks until it is dismissed,
    // and without a main window it has no parent.
    const bool confirmed = confirmRemoval ? confirmRemoval(message, informative)
                                          : dialogs::confirmRemoval(mainWindow ? mainWindow() : nullptr, message,
                                                                    informative);
    if (!confirmed)
        return;
    std::weak_ptr<DockApps*> weak = self_;
    // The result may arrive after the manager is gone, hence the weak pointer. Success stays
    // silent; Busy gets its own text because trying again shortly can help.
    remove(key, [weak, label](Removal result) {
        const auto self = weak.lock();
        if (!self || result == Removal::Done)
            return;
        const QString title = QStringLiteral("Couldn't remove %1").arg(label);
        (*self)->alert(title, result == Removal::Busy
                                  ? QStringLiteral("Nuvaro Desktop is busy. Try again in a moment.")
                                  : QStringLiteral("Something went wrong while removing the app. Try again."));
    });
}

} // namespace nuvaro::dockapps

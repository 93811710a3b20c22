/*
 * Builds the message boxes of the dock apps on one shared plain-text base, which each caller then
 * gives its icon, buttons and modality. Two lifetimes are in use: boxes run with exec() belong to
 * a unique_ptr and block the caller, while sheets shown with open() return at once and delete
 * themselves on closing. The result therefore comes back either as a return value or, for the
 * question about a new dock app, through a callback.
 */
#include "dockapps/DockAppsDialogs.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QPushButton>

#include <memory>

namespace nuvaro::dockapps::dialogs {
namespace {

QString tr(const char* text) { return QCoreApplication::translate("DockApps", text); }

// The title serves twice, as the window title and as the main text, with the message below it as
// informative text. The box has no buttons yet; callers add them and may replace the icon.
QMessageBox* makeBox(QWidget* parent, const QString& title, const QString& message)
{
    auto* box = new QMessageBox(parent);
    box->setIcon(QMessageBox::Information);
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    box->setInformativeText(message);
    box->setWindowTitle(title);
    return box;
}

} // namespace

bool confirmRemoval(QWidget* parent, const QString& message, const QString& informative)
{
    std::unique_ptr<QMessageBox> box(makeBox(parent, message, informative));
    box->setIcon(QMessageBox::Warning);
    box->setWindowModality(Qt::ApplicationModal);
    QPushButton* remove = box->addButton(tr("Remove"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(remove);
    box->setEscapeButton(cancel);
    box->exec();
    // With custom buttons exec() returns an opaque value, so the clicked button is compared
    // instead. Escape counts as a click on Cancel and gives false.
    return box->clickedButton() == remove;
}

void showAlert(QWidget* window, const QString& title, const QString& message)
{
    if (window && window->isVisible()) {
        QMessageBox* box = makeBox(window, title, message);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setStandardButtons(QMessageBox::Ok);
        box->setWindowModality(Qt::WindowModal);
        box->open();
        return;
    }
    std::unique_ptr<QMessageBox> box(makeBox(nullptr, title, message));
    box->setStandardButtons(QMessageBox::Ok);
    box->exec();
}

// The label is put in after translation: "Notes" gives "Add Notes to the dock?".
QString confirmationTitle(const QString& label) { return tr("Add %1 to the dock?").arg(label); }

QString confirmationMessage(const QString& label)
{
    return tr("%1 opens as an app of its own, with its own window and dock icon, signed in with your Nuvaro "
              "account.")
        .arg(label);
}

QMessageBox* askToAdd(QWidget* window, const QString& label, std::function<void(Choice)> answered)
{
    QMessageBox* box = makeBox(window, confirmationTitle(label), confirmationMessage(label));
    box->setIcon(QMessageBox::Question);
    QPushButton* keep = box->addButton(tr("Keep in Dock"), QMessageBox::AcceptRole);
    QPushButton* open = box->addButton(tr("Open as App"), QMessageBox::AcceptRole);
    QPushButton* cancel = box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(keep);
    // Escape and closing the sheet answer Cancel too.
    box->setEscapeButton(cancel);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    // One answer: the first of a click and the box's end.
    auto pending = std::make_shared<std::function<void(Choice)>>(std::move(answered));
    // The three handlers below hold copies of this lambda, so they must share one callback through
    // the pointer. It is emptied before it is called, so a signal raised while the callback runs
    // finds nothing left to call.
    const auto answer = [pending](Choice choice) {
        if (auto once = std::exchange(*pending, nullptr))
            once(choice);
    };
    QObject::connect(box, &QMessageBox::buttonClicked, box, [answer, keep, open](QAbstractButton* button) {
        if (button == keep)
            answer(Choice::KeepInDock);
        else if (button == open)
            answer(Choice::OpenAsApp);
        else
            answer(Choice::Cancel);
    });
    QObject::connect(box, &QMessageBox::finished, box, [answer] { answer(Choice::Cancel); });
    // Reports Gone only if neither a click nor finished came first; after a normal close the
    // deletion arrives here with the callback already used.
    QObject::connect(box, &QObject::destroyed, [answer] { answer(Choice::Gone); });
    box->open();
    return box;
}

} // namespace nuvaro::dockapps::dialogs

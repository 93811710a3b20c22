#pragma once

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

// The dock apps' two dialogs: the informational alert and the confirmation
// of a new dock app. Every text is plain text: labels come from the web app.
namespace nuvaro::dockapps::dialogs {

// An informational alert with one OK button: a sheet (window-modal, deleted
// when dismissed) on `window` when it is visible, returning at once; else
// application-modal, returning when dismissed.
void showAlert(QWidget* window, const QString& title, const QString& message);

// The user's answer to the confirmation.
enum class Choice {
    KeepInDock,
    OpenAsApp,
    // The Cancel button, Escape, or the sheet closed.
    Cancel,
    // The sheet was destroyed without an answer (the application quit).
    Gone,
};

// Shows the confirmation of a new dock app labelled `label` as a sheet on
// `window` (which must be visible) with "Keep in Dock", "Open as App" and
// "Cancel" (the escape button); `answered` runs once with the choice.
QMessageBox* askToAdd(QWidget* window, const QString& label, std::function<void(Choice)> answered);

// Asks, application-modal, whether to remove a dock app: `message`,
// `informative`, "Remove" and "Cancel" (the escape button). True for Remove.
bool confirmRemoval(QWidget* parent, const QString& message, const QString& informative);

// The confirmation's texts.
QString confirmationTitle(const QString& label);
QString confirmationMessage(const QString& label);

} // namespace nuvaro::dockapps::dialogs

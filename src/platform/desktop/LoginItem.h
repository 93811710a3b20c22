#pragma once

#include <QString>

namespace nuvaro::platform {

// Launch at login as an XDG autostart entry of ours:
// $XDG_CONFIG_HOME/autostart/<application id>.desktop, whose Exec names the
// application's executable. Desktops start every entry of that folder when
// the user logs in.
//
// The entry reads as enabled when it exists, its Exec names our executable,
// and it carries neither Hidden=true nor X-GNOME-Autostart-enabled=false
// (which is how desktops switch an entry off by hand). There is no approval
// step: a written entry is in effect at once.
class LoginItem {
public:
    // `applicationId` names the entry (the bundle identifier when empty);
    // `executablePath` is what Exec runs (this process's executable when
    // empty).
    explicit LoginItem(QString applicationId = {}, QString executablePath = {});

    // Where the entry lives (under the XDG_CONFIG_HOME of this moment).
    QString entryPath() const;
    const QString& executablePath() const { return executable_; }

    // True when our entry is in effect (see above).
    bool isEnabled() const;

    // Writes the entry atomically (creating the autostart folder). False,
    // with `error`, when the folder or the file cannot be written, or when
    // the executable path cannot be said in an Exec line (control
    // characters); the previous entry is then untouched.
    bool registerItem(QString* error = nullptr) const;

    // Removes the entry; true when none is left (also when there was none).
    bool unregisterItem(QString* error = nullptr) const;

    // The entry's text for `executablePath`; empty, with `error`, when the
    // path cannot be written into an Exec line.
    static QByteArray entryText(const QString& executablePath, QString* error = nullptr);

    // The program an Exec value runs (desktopEntryExecProgram()).
    static QString execProgram(const QString& execValue);

private:
    QString id_;
    QString executable_;
};

} // namespace nuvaro::platform

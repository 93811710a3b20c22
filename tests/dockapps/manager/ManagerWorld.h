#pragma once

#include "dockapps/DockApps.h"
#include "platform/Defaults.h"
#include "support/BareSessionBus.h"

#include <QJsonObject>
#include <QList>
#include <QMessageBox>
#include <QPair>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <optional>

namespace nuvaro::test {

// One host's world for the dock-app manager: user folders of its own, the
// web app at https://app.nuvaro.test/, a host bundle (version 1.4.0) whose
// executable is the test probe, a private bus, GNOME's favourites on GIO's
// memory back end, a visible main window (offscreen) and alerts recorded.
// Launched dock apps report to launchReports().
class ManagerWorld {
public:
    ManagerWorld();
    ~ManagerWorld();

    dockapps::DockApps& apps() { return *apps_; }
    dockapps::DockApps::Environment environment();
    QWidget& window() { return window_; }
    QDBusConnection& bus() { return *bus_; }
    platform::Defaults& defaults() { return *defaults_; }
    const QString& hostPath() const { return hostPath_; }
    // Makes a new manager over the same world with `environment`.
    void remake(dockapps::DockApps::Environment environment);

    // The alerts shown, as (title, message).
    QList<QPair<QString, QString>> alerts;

    // Sends `op` with `body` ({"v":1,"op":op} added) to the manager and
    // returns the reply once it came (none within 20 s).
    std::optional<QJsonObject> ask(const QString& op, QJsonObject body = {});
    // Sends without waiting; the reply lands in `*into`.
    void send(const QString& op, QJsonObject body, std::optional<QJsonObject>* into);
    // A pin body: key, label, start path and, when given, the icon.
    static QJsonObject pinBody(const QString& key, const QString& label = QStringLiteral("Mail"),
                               const QString& startPath = QStringLiteral("/mail"),
                               const std::optional<QString>& iconPng = std::nullopt);
    // Base64 of a square PNG of `side` pixels in `color`.
    static QString iconPng(int side = 256, Qt::GlobalColor color = Qt::blue);

    // The confirmation sheet on the main window, if up.
    QMessageBox* sheet();
    // Clicks the sheet's button named `text`; false when there is none.
    bool choose(const QString& text);

    // Lines "<executable>\t<startup id>" of every launched dock app.
    QStringList launchReports() const;
    bool waitForLaunches(int count);
    // GNOME's favourites.
    QStringList favourites() const;

    QString bundlePath(const QString& fileName) const;

    // A registry entry for `key` (label and file name from it, built by host
    // 1.4.0), not stored.
    static dockapps::DockAppEntry entry(const QString& key);
    // Writes `bytes` to `path`, making its folders; a test failure when it
    // cannot.
    static void writeIn(const QString& path, const QByteArray& bytes);

private:
    QTemporaryDir dir_;
    BareSessionBus busDaemon_;
    std::unique_ptr<QDBusConnection> bus_;
    std::unique_ptr<platform::Defaults> defaults_;
    QString hostPath_;
    QWidget window_;
    std::unique_ptr<dockapps::DockApps> apps_;
};

} // namespace nuvaro::test

#include "common/SharedSession.h"
#include "drive/FileProviderExtension.h"
#include "platform/fileprovider/DriveBus.h"
#include "platform/fileprovider/host/BusCallerCheck.h"
#include "platform/fileprovider/host/DriveBusService.h"
#include "platform/fileprovider/host/DriveHost.h"
#include "platform/fileprovider/host/HostTakeover.h"
#include "platform/SystemLog.h"
#include "platform/TerminationSignals.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QPointer>
#include <QTextStream>

using namespace nuvaro::platform::fp;

// The drive process: the drive host serves the domains the application adds
// over D-Bus, with their replicas in the host's data folder. One per user
// session: a second one finds the bus name taken and exits.
int main(int argc, char** argv)
{
    // First: Qt logs while the application object is made, and every line it
    // logs may carry a URL or a token.
    nuvaro::platform::SystemLog::installQtMessageFilter();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("nuvaro-drive"));
    QTextStream err(stderr);
    // A session's end (SIGTERM) unmounts the drive's folders on the way out
    // instead of leaving them mounted and dead.
    nuvaro::platform::quitOnTerminationSignals();

    // Read once, at start: who may remove a domain.
    host::BusCallerCheck callers(host::BusCallerCheck::defaultTrustedExecutables());

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        err << "nuvaro-drive: no D-Bus session bus\n";
        return 1;
    }
    // Never two hosts: the name is claimed before the replica is opened or
    // anything mounted, so a second one touches neither. A host that holds
    // it but no longer answers (killed while stuck in the kernel) is ended.
    switch (host::HostTakeover::claim(bus, DriveBus::serviceName(), QDir::homePath())) {
    case host::HostTakeover::Outcome::Claimed:
        break;
    case host::HostTakeover::Outcome::OtherServes:
        err << "nuvaro-drive: another drive host already serves " << DriveBus::serviceName() << "\n";
        return 1;
    case host::HostTakeover::Outcome::Failed:
        err << "nuvaro-drive: cannot claim " << DriveBus::serviceName() << " on the bus\n";
        return 1;
    }

    // Whose drive this is: a domain bound to another user is started afresh
    // before its extension can see this user's token. This handler comes
    // before the extensions' own (registered as they start), so a new user's
    // session never reaches the old user's replica.
    using nuvaro::common::SharedSession;
    const auto signedInUser = [] {
        const std::optional<SharedSession::Session> session = SharedSession::read();
        return session ? session->userId : QString();
    };
    auto followed = std::make_shared<QPointer<host::DriveHost>>();
    SharedSession::observe(QString::fromLatin1(SharedSession::changedNotification), [followed, signedInUser] {
        QCoreApplication* application = QCoreApplication::instance();
        if (!application)
            return;
        QMetaObject::invokeMethod(
            application,
            [followed, signedInUser] {
                if (*followed)
                    (*followed)->followUser(signedInUser());
            },
            Qt::QueuedConnection);
    });

    QString error;
    host::DriveHost::Options options;
    options.userId = signedInUser();
    options.dataPath = host::ReplicaFiles::defaultDataPath();
    options.mountParent = QDir::homePath();
    // Each domain shows as a folder in the home folder, served by its extension.
    options.extensionFor = [](const Domain& domain) -> std::shared_ptr<ReplicatedExtension> {
        return std::make_shared<nuvaro::drive::FileProviderExtension>(domain);
    };
    std::unique_ptr<host::DriveHost> driveHost = host::DriveHost::open(options, &error);
    if (!driveHost) {
        err << "nuvaro-drive: cannot open the drive replica: " << error << "\n";
        return 1;
    }
    *followed = driveHost.get();
    host::DriveBusService service(*driveHost, std::move(callers));
    if (!service.registerOn(bus, DriveBus::serviceName())) {
        err << "nuvaro-drive: cannot serve the drive on the bus\n";
        return 1;
    }
    return app.exec();
}

#pragma once

// The recordings calls against the fake service and drive over HTTPS, with
// the capture client as their transport.

#include "capture/client/CaptureAPI.h"
#include "library/RecordingsAPI.h"

#include "support/FakeDrive.h"
#include "support/FakeService.h"
#include "support/TestEnvironment.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace nuvaro::test {

// Points HOME at `home` and names "<home>/Pictures" as the Pictures folder,
// so that screenshots are kept in "<home>/Pictures/Screenshots"; returns
// that folder (made), or empty when it can't be set up.
inline QString useScreenshotFolder(const QString& home)
{
    qputenv("HOME", QFile::encodeName(home));
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString pictures = home + QStringLiteral("/Pictures");
    const QString folder = pictures + QStringLiteral("/Screenshots");
    if (!QDir().mkpath(folder) || !QDir().mkpath(config))
        return {};
    if (!writeFile(config + QStringLiteral("/user-dirs.dirs"),
                   "XDG_PICTURES_DIR=\"" + QFile::encodeName(pictures) + "\"\n"))
        return {};
    return folder;
}

inline QCoro::Task<std::optional<QString>> yieldLibraryToken(std::optional<QString> token) { co_return token; }

class LibraryFixture : public ::testing::Test {
public:
    static inline const QString user = QStringLiteral("user-1");
    static inline const QString bearer = QStringLiteral("library-bearer-51c2");

    void SetUp() override
    {
        ASSERT_TRUE(service.isRunning());
        // The platform's HTTP client trusts the fake's own CA as a staging
        // deployment's.
        qputenv("NUVARO_EXTRA_CA_FILE", service.caCertificatePath().toLocal8Bit());
        service.addModule(drive);
        drive->addUser(bearer, user);
    }

    static FakeService::Options httpsOptions()
    {
        FakeService::Options options;
        options.scheme = FakeService::Scheme::Https;
        return options;
    }

    template <typename T>
    static T run(QCoro::Task<T> task)
    {
        return QCoro::waitFor(std::move(task));
    }

    // The system folder the recordings live in.
    QString recordingsFolder()
    {
        if (m_folder.isEmpty())
            m_folder = drive->addFolder(user, std::nullopt, library::RecordingsAPI::folderName, true);
        return m_folder;
    }

    QTemporaryDir dir;
    FakeService service{httpsOptions()};
    std::shared_ptr<FakeDrive> drive = std::make_shared<FakeDrive>();
    std::optional<QString> token = bearer;
    std::shared_ptr<capture::CaptureAPI> client = std::make_shared<capture::CaptureAPI>(
        [this] { return yieldLibraryToken(token); }, service.baseUrl());
    library::RecordingsAPI api{client};

private:
    QString m_folder;
};

} // namespace nuvaro::test

/*
 * Points the XDG folders at a temporary directory, derives one bundle's paths and checks them,
 * then checks that the live standard settings use the same file.
 */
#include "platform/AppIdentity.h"
#include "platform/AppPaths.h"
#include "platform/Defaults.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nuvaro::platform;

// A dock app's removal deletes what AppPaths names; the standard suite must
// be written exactly there, or a removal would leave it behind.
TEST(AppPaths, EveryPlaceDerivesFromTheBundleIdentifier)
{
    QTemporaryDir home;
    // Set before any path is asked for, so that the derived paths fall under the temporary
    // directory.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.filePath(QStringLiteral("cache"))));
    const QString id = QStringLiteral("com.corby.works.nuvarodesktop.app.crm");
    const std::optional<AppPaths> paths = AppPaths::forBundle(id);
    ASSERT_TRUE(paths);
    EXPECT_EQ(paths->defaultsFile, home.filePath(QStringLiteral("config/nuvaro-desktop/defaults/") + id + ".json"));
    EXPECT_EQ(paths->webStorage, home.filePath(QStringLiteral("data/nuvaro-desktop/web/") + id));
    EXPECT_EQ(paths->webCache, home.filePath(QStringLiteral("cache/nuvaro-desktop/web/") + id));
    EXPECT_EQ(paths->profileName, id);
    EXPECT_EQ(paths->keychainService, id);

    // A null identifier names no bundle and is refused here, while AppIdentity takes it as a
    // return to the default.
    for (const QString& bad : {QString(), QStringLiteral(".."), QStringLiteral("a/b"), QString(256, QLatin1Char('a'))})
        EXPECT_FALSE(AppPaths::forBundle(bad)) << bad.left(20).toStdString();

    ASSERT_TRUE(AppIdentity::setBundleIdentifier(id));
    EXPECT_EQ(Defaults::standard().filePath(), paths->defaultsFile);
    // The identifier is process-wide, so it is put back for later tests.
    AppIdentity::setBundleIdentifier(QString());
}

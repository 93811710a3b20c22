#include "dockapps/ShimBuilder.h"
#include "platform/BundleSeal.h"
#include "platform/IcnsWriter.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/TestEnvironment.h"

using nuvaro::dockapps::ShimBuilder;
using nuvaro::dockapps::ShimError;
using nuvaro::test::fileContents;
using nuvaro::test::writeFile;

namespace {

const QString kBundleId = QStringLiteral("com.corby.works.nuvarodesktop.app.mail");

// A small host bundle with everything a copy must leave behind.
QString makeHost(const QTemporaryDir& dir)
{
    const QString host = dir.filePath(QStringLiteral("Host/Nuvaro Desktop.app"));
    const QString contents = host + QStringLiteral("/Contents");
    for (const char* folder : {"/MacOS", "/Resources", "/PlugIns", "/_CodeSignature"})
        QDir().mkpath(contents + QLatin1String(folder));
    writeFile(contents + QStringLiteral("/MacOS/nuvaro-desktop"), "binary");
    QFile::setPermissions(contents + QStringLiteral("/MacOS/nuvaro-desktop"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(contents + QStringLiteral("/PlugIns/nuvaro-drive"), "drive");
    writeFile(contents + QStringLiteral("/_CodeSignature/seal.json"), "{}");
    writeFile(contents + QStringLiteral("/embedded.provisionprofile"), "profile");
    writeFile(contents + QStringLiteral("/Resources/AppIcon.icns"), "host icon");
    // What the information step writes for the dock app.
    writeFile(contents + QStringLiteral("/Info.json"), R"({"CFBundleIdentifier": "com.corby.works.nuvarodesktop.app.mail"})");
    return host;
}

} // namespace

TEST(ShimBuilderSteps, AHostCopyLosesItsHostOnlyPartsGetsItsIconAndASealThatVerifies)
{
    for (const bool withIcon : {true, false}) {
        SCOPED_TRACE(withIcon ? "with an icon" : "without an icon");
        QTemporaryDir dir;
        const QString host = makeHost(dir);
        const QString destination = dir.filePath(QStringLiteral("Nuvaro Apps/Mail.app"));
        const auto staging = ShimBuilder::stagingPathFor(destination);
        ASSERT_TRUE(staging.ok());
        EXPECT_TRUE(QFileInfo(staging.value()).fileName().startsWith(QStringLiteral(".staging-")));
        EXPECT_EQ(QFileInfo(staging.value()).absolutePath(), dir.filePath(QStringLiteral("Nuvaro Apps")));

        EXPECT_EQ(ShimBuilder::copyHost(host, staging.value()), std::nullopt);
        EXPECT_EQ(ShimBuilder::stripHostOnly(staging.value()), std::nullopt);
        QImage icon(300, 200, QImage::Format_ARGB32);
        icon.fill(Qt::darkGreen);
        if (withIcon) {
            EXPECT_EQ(ShimBuilder::writeIcon(icon, staging.value()), std::nullopt);
        }
        EXPECT_EQ(ShimBuilder::sign(staging.value(), kBundleId), std::nullopt);
        EXPECT_EQ(ShimBuilder::install(staging.value(), destination), std::nullopt);

        const QString contents = destination + QStringLiteral("/Contents");
        for (const char* gone : {"/PlugIns", "/embedded.provisionprofile"})
            EXPECT_FALSE(QFileInfo::exists(contents + QLatin1String(gone))) << gone;
        EXPECT_TRUE(QFileInfo(contents + QStringLiteral("/MacOS/nuvaro-desktop")).isExecutable());
        EXPECT_FALSE(QFileInfo::exists(staging.value()));
        EXPECT_TRUE(nuvaro::platform::BundleSeal::verify(destination));
        const QByteArray icns = fileContents(contents + QStringLiteral("/Resources/AppIcon.icns"));
        if (withIcon) {
            const auto chunks = nuvaro::platform::IcnsWriter::chunks(icns);
            ASSERT_TRUE(chunks.has_value());
            EXPECT_EQ(chunks->size(), 10);
            EXPECT_EQ(QImage(contents + QStringLiteral("/Resources/AppIcon.png")).size(), QSize(512, 512));
        } else {
            EXPECT_EQ(icns, QByteArray("host icon"));
        }
    }
}

TEST(ShimBuilderSteps, ASealThatDoesNotMatchTheInformationFileFailsVerification)
{
    QTemporaryDir dir;
    const QString host = makeHost(dir);
    EXPECT_EQ(ShimBuilder::sign(host, QStringLiteral("com.corby.works.nuvarodesktop.app.other")),
              ShimError::sign(QStringLiteral("verify")));
    EXPECT_EQ(ShimBuilder::copyHost(dir.filePath(QStringLiteral("missing.app")), dir.filePath(QStringLiteral("x.app"))),
              ShimError::io(QStringLiteral("copy")));
}

TEST(ShimBuilderSteps, InstallingSwapsWithTheOldBundleInOneStepOrMovesIntoAnEmptyPlace)
{
    QTemporaryDir dir;
    const QString destination = dir.filePath(QStringLiteral("Mail.app"));
    const QString first = dir.filePath(QStringLiteral(".staging-1.app"));
    ASSERT_TRUE(QDir().mkpath(first) && writeFile(first + QStringLiteral("/v"), "1"));
    EXPECT_EQ(ShimBuilder::install(first, destination), std::nullopt);
    EXPECT_EQ(fileContents(destination + QStringLiteral("/v")), QByteArray("1"));

    const QString second = dir.filePath(QStringLiteral(".staging-2.app"));
    ASSERT_TRUE(QDir().mkpath(second) && writeFile(second + QStringLiteral("/v"), "2"));
    EXPECT_EQ(ShimBuilder::install(second, destination), std::nullopt);
    EXPECT_EQ(fileContents(destination + QStringLiteral("/v")), QByteArray("2"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Mail.app")});

    EXPECT_EQ(ShimBuilder::install(dir.filePath(QStringLiteral(".staging-gone.app")), destination),
              ShimError::io(QStringLiteral("replace")));
    EXPECT_EQ(ShimBuilder::install(dir.filePath(QStringLiteral(".staging-gone.app")), dir.filePath(QStringLiteral("New.app"))),
              ShimError::io(QStringLiteral("move")));
    EXPECT_EQ(fileContents(destination + QStringLiteral("/v")), QByteArray("2"));
}

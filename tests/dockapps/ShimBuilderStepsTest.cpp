/*
 * Builds dock apps out of a small fake host bundle, first step by step and then through
 * ShimBuilder::build. The steps share a staging folder beside the destination: the host is copied
 * there, stripped, given an icon and sealed, and then it takes the destination's place in a move
 * or swap. The order matters, because a file changed after sealing fails verification. Failures
 * come back as a ShimError and success as std::nullopt, so the tests compare results directly. The
 * build tests redirect the user folders first, since a build also writes a desktop entry.
 */
#include "dockapps/ShimBuilder.h"
#include "platform/BundleSeal.h"
#include "platform/desktop/DesktopEntry.h"
#include "platform/IcnsWriter.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/TestEnvironment.h"

using nuvaro::dockapps::ShimBuilder;
using nuvaro::dockapps::ShimError;
using nuvaro::test::fileContents;
using nuvaro::test::writeFile;

namespace {

// Has to agree with kDockAppInfo below: signing with an identifier that differs from the one in
// Info.json fails at the verify stage.
const QString kBundleId = QStringLiteral("com.corby.works.nuvarodesktop.app.mail");

// The Info.json the step tests' host holds: what the information step
// writes for the dock app.
const QByteArray kDockAppInfo = R"({"CFBundleIdentifier": "com.corby.works.nuvarodesktop.app.mail"})";

// A small host bundle with everything a copy must leave behind, and `info`
// as its Info.json.
QString makeHost(const QTemporaryDir& dir, const QByteArray& info = kDockAppInfo)
{
    const QString host = dir.filePath(QStringLiteral("Host/Nuvaro Desktop.app"));
    const QString contents = host + QStringLiteral("/Contents");
    for (const char* folder : {"/MacOS", "/Resources", "/PlugIns", "/_CodeSignature"})
        QDir().mkpath(contents + QLatin1String(folder));
    writeFile(contents + QStringLiteral("/MacOS/nuvaro-desktop"), "binary");
    // The copy has to keep the execute bit, which the first test checks at the destination.
    QFile::setPermissions(contents + QStringLiteral("/MacOS/nuvaro-desktop"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeFile(contents + QStringLiteral("/PlugIns/nuvaro-drive"), "drive");
    writeFile(contents + QStringLiteral("/_CodeSignature/seal.json"), "{}");
    writeFile(contents + QStringLiteral("/embedded.provisionprofile"), "profile");
    writeFile(contents + QStringLiteral("/Resources/AppIcon.icns"), "host icon");
    writeFile(contents + QStringLiteral("/Info.json"), info);
    return host;
}

// The host's Info.json: every key the build removes beside some it keeps.
QByteArray hostInfo()
{
    QJsonObject info{{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.corby.works.nuvarodesktop")},
                     {QStringLiteral("CFBundleExecutable"), QStringLiteral("nuvaro-desktop")},
                     {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("4.2.0")},
                     {QStringLiteral("CFBundleIconFile"), QStringLiteral("HostIcon")}};
    // Taken from the builder's own list, so a key added there is covered by the build test without
    // a change here.
    for (const QString& key : ShimBuilder::removedInfoKeys())
        info.insert(key, QStringLiteral("host value"));
    return QJsonDocument(info).toJson();
}

// The values are given by position: key, label, start URL, no icon, then the host's version,
// identifier and path. Most are plain strings, so swapping two such fields in ShimBuilder::Spec
// would still compile and mix them up here.
ShimBuilder::Spec mailSpec(const QString& host)
{
    return {QStringLiteral("mail"), QStringLiteral("Mail"), QUrl(QStringLiteral("https://app.example/mail?standalone=1")),
            std::nullopt, QStringLiteral("4.2.0"), QStringLiteral("com.corby.works.nuvarodesktop"), host};
}

// Staging names begin with a dot. Without QDir::Hidden the list would be empty even with folders
// left behind, and the checks for leftovers would prove nothing.
QStringList stagingFolders(const QString& parent)
{
    return QDir(parent).entryList({QStringLiteral(".staging-*")}, QDir::AllEntries | QDir::Hidden);
}

// Names a connection that was never opened, which gives a disconnected one. Building therefore
// neither needs a session bus nor talks to the desktop's.
QDBusConnection noBus()
{
    return QDBusConnection(QStringLiteral("no bus"));
}

} // namespace

TEST(ShimBuilderSteps, AHostCopyLosesItsHostOnlyPartsGetsItsIconAndASealThatVerifies)
{
    for (const bool withIcon : {true, false}) {
        SCOPED_TRACE(withIcon ? "with an icon" : "without an icon");
        QTemporaryDir dir;
        const QString host = makeHost(dir);
        const QString destination = dir.filePath(QStringLiteral("Nuvaro Apps/Mail.app"));
        // The staging path shares the destination's parent folder, so the last step can be a
        // rename within one file system. Nothing in the test creates "Nuvaro Apps"; the builder
        // has to.
        const auto staging = ShimBuilder::stagingPathFor(destination);
        ASSERT_TRUE(staging.ok());
        EXPECT_TRUE(QFileInfo(staging.value()).fileName().startsWith(QStringLiteral(".staging-")));
        EXPECT_EQ(QFileInfo(staging.value()).absolutePath(), dir.filePath(QStringLiteral("Nuvaro Apps")));

        EXPECT_EQ(ShimBuilder::copyHost(host, staging.value()), std::nullopt);
        EXPECT_EQ(ShimBuilder::stripHostOnly(staging.value()), std::nullopt);
        // Deliberately not square: the 300 by 200 image must still come out as a 512 by 512 PNG.
        QImage icon(300, 200, QImage::Format_ARGB32);
        icon.fill(Qt::darkGreen);
        if (withIcon) {
            EXPECT_EQ(ShimBuilder::writeIcon(icon, staging.value()), std::nullopt);
        }
        // Follows the strip and the icon because the seal describes the files as they are now.
        // This test has no step that rewrites Info.json, so the host fixture already carries the
        // dock app's identifier.
        EXPECT_EQ(ShimBuilder::sign(staging.value(), kBundleId), std::nullopt);
        EXPECT_EQ(ShimBuilder::install(staging.value(), destination), std::nullopt);

        const QString contents = destination + QStringLiteral("/Contents");
        for (const char* gone : {"/PlugIns", "/embedded.provisionprofile"})
            EXPECT_FALSE(QFileInfo::exists(contents + QLatin1String(gone))) << gone;
        EXPECT_TRUE(QFileInfo(contents + QStringLiteral("/MacOS/nuvaro-desktop")).isExecutable());
        // Installing moves the staging folder, it does not copy it.
        EXPECT_FALSE(QFileInfo::exists(staging.value()));
        // Checked at the destination, so the seal must not depend on the path where it was made.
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
    // The files themselves are intact. What fails is the identifier: "other" goes into signing
    // while Info.json says "mail".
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
    // The file v marks which bundle is in place; installing does not ask for a complete bundle.
    ASSERT_TRUE(QDir().mkpath(first) && writeFile(first + QStringLiteral("/v"), "1"));
    EXPECT_EQ(ShimBuilder::install(first, destination), std::nullopt);
    EXPECT_EQ(fileContents(destination + QStringLiteral("/v")), QByteArray("1"));

    const QString second = dir.filePath(QStringLiteral(".staging-2.app"));
    ASSERT_TRUE(QDir().mkpath(second) && writeFile(second + QStringLiteral("/v"), "2"));
    EXPECT_EQ(ShimBuilder::install(second, destination), std::nullopt);
    EXPECT_EQ(fileContents(destination + QStringLiteral("/v")), QByteArray("2"));
    // With hidden names included, this shows that the first bundle, swapped out of the
    // destination, was deleted and not left under the staging name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("Mail.app")});

    // The staging folder is missing in both calls, and the detail tells which route was taken:
    // "replace" when the destination exists, "move" when it does not.
    EXPECT_EQ(ShimBuilder::install(dir.filePath(QStringLiteral(".staging-gone.app")), destination),
              ShimError::io(QStringLiteral("replace")));
    EXPECT_EQ(ShimBuilder::install(dir.filePath(QStringLiteral(".staging-gone.app")), dir.filePath(QStringLiteral("New.app"))),
              ShimError::io(QStringLiteral("move")));
    EXPECT_EQ(fileContents(destination + QStringLiteral("/v")), QByteArray("2"));
}

TEST(ShimBuilderSteps, ADockAppIsBuiltFromTheHostSealedAndRegistered)
{
    QTemporaryDir dir;
    // Has to come before the build, which writes its desktop entry below the user's data folder.
    // Here that becomes home/data/applications.
    nuvaro::test::isolateUserFolders(dir.filePath(QStringLiteral("home")));
    const QString host = makeHost(dir, hostInfo());
    const QString apps = dir.filePath(QStringLiteral("Apps"));
    const QString destination = apps + QStringLiteral("/Mail.app");

    ASSERT_EQ(ShimBuilder::build(mailSpec(host), host, destination, noBus()), std::nullopt);
    const QString contents = destination + QStringLiteral("/Contents");
    for (const char* gone : {"/PlugIns", "/embedded.provisionprofile"})
        EXPECT_FALSE(QFileInfo::exists(contents + QLatin1String(gone))) << gone;
    // Without an icon the host's stays.
    EXPECT_EQ(fileContents(contents + QStringLiteral("/Resources/AppIcon.icns")), QByteArray("host icon"));
    QString reason;
    EXPECT_TRUE(nuvaro::platform::BundleSeal::verify(destination, &reason)) << reason.toStdString();
    EXPECT_TRUE(stagingFolders(apps).isEmpty());

    const QJsonObject info = QJsonDocument::fromJson(fileContents(contents + QStringLiteral("/Info.json"))).object();
    for (const QString& key : ShimBuilder::removedInfoKeys())
        EXPECT_FALSE(info.contains(key)) << key.toStdString();
    // The executable and short version carry over from the host, while the identifier and icon
    // name are overwritten: "HostIcon" becomes "AppIcon". The label "Mail" also goes into the two
    // usage texts.
    const QJsonObject expected{
        {QStringLiteral("CFBundleIdentifier"), kBundleId},
        {QStringLiteral("CFBundleName"), QStringLiteral("Mail")},
        {QStringLiteral("CFBundleDisplayName"), QStringLiteral("Mail")},
        {QStringLiteral("CFBundleIconFile"), QStringLiteral("AppIcon")},
        {QStringLiteral("CFBundleExecutable"), QStringLiteral("nuvaro-desktop")},
        {QStringLiteral("CFBundleShortVersionString"), QStringLiteral("4.2.0")},
        {QStringLiteral("NSCameraUsageDescription"), QStringLiteral("Mail uses your camera for video calls and photos.")},
        {QStringLiteral("NSMicrophoneUsageDescription"),
         QStringLiteral("Mail uses your microphone for calls and voice notes.")},
        {QStringLiteral("NuvaroAppKey"), QStringLiteral("mail")},
        {QStringLiteral("NuvaroAppLabel"), QStringLiteral("Mail")},
        {QStringLiteral("NuvaroAppStartURL"), QStringLiteral("https://app.example/mail?standalone=1")},
        {QStringLiteral("NuvaroHostBundleID"), QStringLiteral("com.corby.works.nuvarodesktop")},
        {QStringLiteral("NuvaroHostPath"), host},
        {QStringLiteral("NuvaroHostVersion"), QStringLiteral("4.2.0")},
    };
    for (auto it = expected.begin(); it != expected.end(); ++it)
        EXPECT_EQ(info.value(it.key()), it.value()) << it.key().toStdString();
    // Closes the gap the loop leaves: it would not notice a surplus key. The 14 keys above and
    // CFBundleURLTypes make 15, so any other key carried over from the host fails here.
    EXPECT_EQ(info.size(), expected.size() + 1); // and the URL types
    EXPECT_EQ(QJsonDocument(info.value(QStringLiteral("CFBundleURLTypes")).toArray()).toJson(QJsonDocument::Compact),
              QByteArray(R"([{"CFBundleURLName":"com.corby.works.nuvarodesktop.app.mail","CFBundleURLSchemes":["nuvaroapp-mail"]}])"));

    // Registered: its desktop entry runs the bundle's executable.
    const QByteArray entry = fileContents(dir.filePath(QStringLiteral("home")) + QStringLiteral("/data/applications/")
                                          + kBundleId + QStringLiteral(".desktop"));
    const auto keys = nuvaro::platform::desktopEntryKeys(entry);
    // "%u" must stay an argument of its own, because the desktop puts the opened link in its
    // place.
    EXPECT_EQ(nuvaro::platform::desktopEntryExecArguments(keys.value(QStringLiteral("Exec"))),
              QStringList({QDir(destination).absolutePath() + QStringLiteral("/Contents/MacOS/nuvaro-desktop"),
                           QStringLiteral("%u")}));
    // The same scheme as in CFBundleURLTypes, "nuvaroapp-" and the key; links reach the dock app
    // only while the two agree.
    EXPECT_EQ(keys.value(QStringLiteral("MimeType")), QStringLiteral("x-scheme-handler/nuvaroapp-mail;"));

    // A rebuild with an icon replaces it.
    auto withIcon = mailSpec(host);
    QImage icon(256, 256, QImage::Format_ARGB32);
    icon.fill(Qt::red);
    withIcon.icon = icon;
    // The destination now exists, so this build takes the replacing route, and the seal checked
    // below has to cover the new icon files.
    ASSERT_EQ(ShimBuilder::build(withIcon, host, destination, noBus()), std::nullopt);
    EXPECT_NE(fileContents(contents + QStringLiteral("/Resources/AppIcon.icns")), QByteArray("host icon"));
    EXPECT_TRUE(QFileInfo::exists(contents + QStringLiteral("/Resources/AppIcon.png")));
    EXPECT_TRUE(nuvaro::platform::BundleSeal::verify(destination, &reason)) << reason.toStdString();
}

TEST(ShimBuilderSteps, AFileChangedBeforeVerificationFailsAndKeepsTheOldBundle)
{
    QTemporaryDir dir;
    nuvaro::test::isolateUserFolders(dir.filePath(QStringLiteral("home")));
    const QString host = makeHost(dir, hostInfo());
    const QString apps = dir.filePath(QStringLiteral("Apps"));
    const QString destination = apps + QStringLiteral("/Mail.app");
    ASSERT_TRUE(QDir().mkpath(destination));
    // A marker, not a real bundle: if it is still there alone afterwards, the failed build never
    // touched the destination.
    ASSERT_TRUE(writeFile(destination + QStringLiteral("/old"), "old bundle"));

    // The hook receives the staging path after sealing and before verification. Had it run before
    // sealing, the seal would cover the changed file and the build would succeed.
    const auto failed = ShimBuilder::build(mailSpec(host), host, destination, noBus(), [](const QString& staging) {
        writeFile(staging + QStringLiteral("/Contents/MacOS/nuvaro-desktop"), "changed");
    });
    EXPECT_EQ(failed, ShimError::sign(QStringLiteral("verify")));
    EXPECT_EQ(QDir(destination).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{QStringLiteral("old")});
    EXPECT_EQ(fileContents(destination + QStringLiteral("/old")), QByteArray("old bundle"));
    // A failed build clears its staging folder as well.
    EXPECT_TRUE(stagingFolders(apps).isEmpty());
}

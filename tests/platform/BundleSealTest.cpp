/*
 * Builds a small application bundle in a temporary folder, seals it and checks that verification
 * passes until something in the bundle changes. The seal must catch changes to contents, added or
 * missing entries, link targets and the identifier in the information file, as well as a missing
 * or unreadable seal. A failed verification must also give a reason.
 */
#include "platform/BundleSeal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/TestEnvironment.h"

#include <functional>

using nuvaro::platform::BundleSeal;
using nuvaro::test::writeFile;

namespace {

// Has to equal the identifier makeBundle writes into Info.json, or a freshly sealed bundle would
// fail to verify.
const QString kIdentifier = QStringLiteral("com.corby.works.nuvarodesktop.app.mail");

// A small bundle: the information file, an executable, a hidden file, a
// link and an empty folder.
QString makeBundle(const QTemporaryDir& dir)
{
    const QString bundle = dir.filePath(QStringLiteral("Mail.app"));
    QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS"));
    QDir().mkpath(bundle + QStringLiteral("/Contents/Resources/empty"));
    writeFile(bundle + QStringLiteral("/Contents/Info.json"),
              R"({"CFBundleIdentifier": "com.corby.works.nuvarodesktop.app.mail"})");
    // 3 << 20 is 3 MiB, large enough that the contents are unlikely to fit in one small read
    // buffer.
    writeFile(bundle + QStringLiteral("/Contents/MacOS/nuvaro-desktop"), QByteArray(3 << 20, 'x'));
    writeFile(bundle + QStringLiteral("/Contents/Resources/.hidden"), "h");
    // The target is relative to the link's own folder, Contents, so the bundle holds no path of
    // the temporary directory.
    QFile::link(QStringLiteral("MacOS/nuvaro-desktop"), bundle + QStringLiteral("/Contents/current"));
    return bundle;
}

} // namespace

TEST(BundleSeal, ASealedBundleVerifiesAndAnyChangeAfterwardsFails)
{
    // Several changes are deliberately slight. Turning h into H keeps the file's size, and the
    // added file is empty, so comparing sizes or total bytes would miss both.
    const QList<std::pair<const char*, std::function<void(const QString&)>>> changes{
        {"a file changed", [](const QString& b) { writeFile(b + "/Contents/Resources/.hidden", "H"); }},
        {"a file added", [](const QString& b) { writeFile(b + "/Contents/Resources/empty/new", ""); }},
        {"a file removed", [](const QString& b) { QFile::remove(b + "/Contents/Resources/.hidden"); }},
        {"a link retargeted",
         [](const QString& b) {
             QFile::remove(b + "/Contents/current");
             QFile::link(QStringLiteral("Info.json"), b + "/Contents/current");
         }},
        {"a file made a link",
         [](const QString& b) {
             QFile::remove(b + "/Contents/Resources/.hidden");
             // From Resources this resolves to the real Contents/Info.json, so the link is not a
             // dangling one.
             QFile::link(QStringLiteral("../Info.json"), b + "/Contents/Resources/.hidden");
         }},
        {"another identifier in Info.json",
         [](const QString& b) {
             // Still valid JSON, so the failure must come from the changed contents and not from a
             // parse error.
             writeFile(b + "/Contents/Info.json", R"({"CFBundleIdentifier": "com.corby.works.nuvarodesktop"})");
         }},
        {"the seal removed", [](const QString& b) { QFile::remove(BundleSeal::sealPath(b)); }},
        {"the seal not JSON", [](const QString& b) { writeFile(BundleSeal::sealPath(b), "{"); }},
    };
    for (const auto& [what, change] : changes) {
        SCOPED_TRACE(what);
        QTemporaryDir dir;
        const QString bundle = makeBundle(dir);
        QString error;
        ASSERT_TRUE(BundleSeal::write(bundle, kIdentifier, &error)) << error.toStdString();
        // Verifying before the change shows that the later failure is caused by the change. Every
        // case gets a fresh bundle, so changes do not add up.
        ASSERT_TRUE(BundleSeal::verify(bundle, &error)) << error.toStdString();
        change(bundle);
        EXPECT_FALSE(BundleSeal::verify(bundle, &error));
        EXPECT_FALSE(error.isEmpty());
    }
}

TEST(BundleSeal, TheIdentifierMustMatchTheInformationFile)
{
    QTemporaryDir dir;
    const QString bundle = makeBundle(dir);
    // Writing does not compare the identifier with Info.json; the mismatch comes to light in
    // verify.
    ASSERT_TRUE(BundleSeal::write(bundle, QStringLiteral("com.corby.works.nuvarodesktop.app.other")));
    QString error;
    EXPECT_FALSE(BundleSeal::verify(bundle, &error));
    EXPECT_FALSE(BundleSeal::write(dir.filePath(QStringLiteral("missing.app")), kIdentifier));
}

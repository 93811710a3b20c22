// How a process decides between host and dock app from its bundle's keys,
// and where a dock app finds its host.
#include "dockapps/RunnerMode.h"
#include "platform/desktop/AppBundle.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::dockapps;

namespace {

// Dock app identifiers are built on this one: the key "crm" gives this text followed by
// ".app.crm". A variant of the host appends a word of its own instead, such as ".beta".
const QString kHostId = QStringLiteral("com.corby.works.nuvarodesktop");

// A complete set of keys that makes a Runner, from which the tests depart by a few keys. It leaves
// out NuvaroHostBundleID, so the default host applies, and holds no CFBundleIdentifier, because
// RunnerMode::of takes the identifier as a separate argument.
QJsonObject crmInfo()
{
    return QJsonObject{
        {"NuvaroAppKey", "crm"},
        {"NuvaroAppLabel", "CRM"},
        {"NuvaroAppStartURL", "https://app.nuvaro.test/crm"},
        {"NuvaroHostVersion", "2.4.0"},
        {"NuvaroHostPath", "/opt/Nuvaro Desktop.app"},
    };
}

// A bundle folder at `path` with Contents/MacOS/nuvaro-desktop and, when
// `info` is given, Contents/Info.json holding it.
bool makeBundle(const QString& path, const std::optional<QByteArray>& info)
{
    const QDir bundle(path);
    if (!QDir().mkpath(bundle.filePath(QStringLiteral("Contents/MacOS"))))
        return false;
    if (!test::writeFile(bundle.filePath(QStringLiteral("Contents/MacOS/nuvaro-desktop")), "#!/bin/sh\n"))
        return false;
    // The execute bit matters where the host's program is looked up on PATH: a file without it
    // does not count as a program there.
    QFile::setPermissions(bundle.filePath(QStringLiteral("Contents/MacOS/nuvaro-desktop")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // No `info` still counts as success, since a bundle folder without Info.json is a case of its
    // own below.
    return !info || test::writeFile(bundle.filePath(QStringLiteral("Contents/Info.json")), *info);
}

// Holds an identifier but no NuvaroAppKey, so a bundle with this file reads as a host, whatever
// the identifier says.
QByteArray infoText(const QString& bundleId)
{
    return QJsonDocument(QJsonObject{{"CFBundleIdentifier", bundleId}}).toJson();
}

} // namespace

TEST(RunnerMode, DecidesFromTheInformationKeys)
{
    // Start URLs are judged against this address, so it has to be set before RunnerMode::of runs.
    // The row "another host" begins with the same text, yet is refused: the host must match as a
    // whole, not as a prefix.
    qputenv("NUVARO_WEB_APP_URL", "https://app.nuvaro.test/");
    // One family emoji made of three people and two joiners: five code points, or 3 * 2 + 2 = 8
    // UTF-16 units, but one character to a reader. 64 of them are 512 units and still pass, so the
    // label's limit of 64 counts what the user sees as characters, not QString::size().
    const QString emoji = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
    // A marker compared by value in the loop below, so no row can use this text as a real value.
    const QJsonValue remove(QStringLiteral("<removed>"));
    const QString runner; // the expected reason of a Runner
    const QString host = QStringLiteral("host");
    // Each row changes the valid set just enough to break or stretch one rule. The limits come in
    // pairs: a key of 20 + 20 = 40 characters passes and 41 fail. "crm\n" is there because a
    // pattern ending in $ also matches before a final line break. A key that is missing or not
    // text means host, while one that is text but malformed, even empty, is an error.
    const struct Case {
        QString name;
        QJsonObject changes; // `remove` removes the key
        QString expected;    // a reason, "host", or empty for a Runner
        // "derived" stands for the identifier that belongs to the row's own key. A row names
        // another identifier, or std::nullopt, to test the mismatch itself.
        std::optional<QString> bundleId = QStringLiteral("derived");
    } cases[] = {
        {"valid", {}, runner},
        {"one letter", {{"NuvaroAppKey", "a"}}, runner},
        {"one digit", {{"NuvaroAppKey", "0"}}, runner},
        {"hyphen", {{"NuvaroAppKey", "my-app-2"}}, runner},
        {"40 characters", {{"NuvaroAppKey", QString(20, u'k') + QString(20, u'7')}}, runner},
        {"empty key", {{"NuvaroAppKey", ""}}, "bad key"},
        {"leading hyphen", {{"NuvaroAppKey", "-x"}}, "bad key"},
        {"capital", {{"NuvaroAppKey", "Crm"}}, "bad key"},
        {"underscore", {{"NuvaroAppKey", "my_app"}}, "bad key"},
        {"41 characters", {{"NuvaroAppKey", QString(41, u'k')}}, "bad key"},
        {"final line break", {{"NuvaroAppKey", "crm\n"}}, "bad key"},
        {"another key's id", {}, "bundle id mismatch", QStringLiteral("com.corby.works.nuvarodesktop.app.other")},
        {"the host's id", {}, "bundle id mismatch", kHostId},
        {"no bundle id", {}, "bundle id mismatch", std::nullopt},
        {"no label", {{"NuvaroAppLabel", remove}}, "bad label"},
        {"label not text", {{"NuvaroAppLabel", 7}}, "bad label"},
        {"blank label", {{"NuvaroAppLabel", " \t\n\u2003"}}, "bad label"},
        {"65 characters", {{"NuvaroAppLabel", emoji.repeated(65)}}, "bad label"},
        {"64 emoji", {{"NuvaroAppLabel", emoji.repeated(64)}}, runner},
        {"padded label", {{"NuvaroAppLabel", " Inbox \n"}}, runner},
        {"no start url", {{"NuvaroAppStartURL", remove}}, "bad start url"},
        {"start url not text", {{"NuvaroAppStartURL", 1}}, "bad start url"},
        {"http", {{"NuvaroAppStartURL", "http://app.nuvaro.test/crm"}}, "bad start url"},
        {"port", {{"NuvaroAppStartURL", "https://app.nuvaro.test:444/crm"}}, "bad start url"},
        {"https's port named", {{"NuvaroAppStartURL", "https://app.nuvaro.test:443/crm"}}, "bad start url"},
        {"fragment", {{"NuvaroAppStartURL", "https://app.nuvaro.test/crm#top"}}, "bad start url"},
        {"empty fragment", {{"NuvaroAppStartURL", "https://app.nuvaro.test/crm#"}}, "bad start url"},
        {"user", {{"NuvaroAppStartURL", "https://me@app.nuvaro.test/crm"}}, "bad start url"},
        {"double slash", {{"NuvaroAppStartURL", "https://app.nuvaro.test//crm"}}, "bad start url"},
        {"another host", {{"NuvaroAppStartURL", "https://app.nuvaro.test.evil.test/crm"}}, "bad start url"},
        {"not a url", {{"NuvaroAppStartURL", "https://app.nuvaro.test:x/crm"}}, "bad start url"},
        {"capital host", {{"NuvaroAppStartURL", "https://APP.Nuvaro.TEST/crm"}}, runner},
        {"query", {{"NuvaroAppStartURL", "https://app.nuvaro.test/crm?tab=deals"}}, runner},
        {"beta host", {{"NuvaroHostBundleID", kHostId + ".beta"}}, runner},
        {"host id not text", {{"NuvaroHostBundleID", true}}, runner},
        {"dock app as host", {{"NuvaroHostBundleID", kHostId + ".app.x"}}, "bad host id"},
        {"capital variant", {{"NuvaroHostBundleID", kHostId + ".Beta"}}, "bad host id"},
        {"lone dot", {{"NuvaroHostBundleID", kHostId + "."}}, "bad host id"},
        {"another host app", {{"NuvaroHostBundleID", "com.example.other"}}, "bad host id"},
        {"no key", {{"NuvaroAppKey", remove}}, host},
        {"key not text", {{"NuvaroAppKey", 12}}, host},
    };
    for (const Case& c : cases) {
        // Built anew for each row, so that one row's changes do not leak into the next.
        QJsonObject info = crmInfo();
        for (auto it = c.changes.begin(); it != c.changes.end(); ++it) {
            if (it.value() == remove)
                info.remove(it.key());
            else
                info.insert(it.key(), it.value());
        }
        std::optional<QString> bundleId = c.bundleId;
        // An empty optional is unequal to the text, so "no bundle id" stays without one. The
        // identifier is derived after the changes are applied: "my-app-2" gets the id ending in
        // ".app.my-app-2", where one taken from "crm" would fail as a mismatch and hide the rule
        // under test.
        if (bundleId == QLatin1String("derived"))
            bundleId = bundleIdFor(info.value(QLatin1String("NuvaroAppKey")).toString());
        const RunnerMode mode = RunnerMode::of(info, bundleId);
        if (c.expected == host) {
            EXPECT_EQ(mode.kind, RunnerMode::Kind::Host) << c.name.toStdString();
        } else if (c.expected.isEmpty()) {
            // The reason is printed on failure because it names the rule that turned the row down.
            EXPECT_EQ(mode.kind, RunnerMode::Kind::Runner) << c.name.toStdString() << " " << mode.reason.toStdString();
        } else {
            // Compares the whole mode, so the right kind with another reason fails too. This also
            // pins which check speaks first when more than one could.
            EXPECT_EQ(mode, RunnerMode::invalid(c.expected)) << c.name.toStdString() << " " << mode.reason.toStdString();
        }
    }

    EXPECT_EQ(RunnerMode::of(std::nullopt, std::nullopt), RunnerMode::host());
    // The key decides, not the identifier: a dock app's identifier without NuvaroAppKey is still
    // the host.
    EXPECT_EQ(RunnerMode::of(QJsonObject{}, bundleIdFor(QStringLiteral("crm"))), RunnerMode::host());
}

TEST(RunnerMode, ARunnerCarriesEveryKey)
{
    // Set again because the environment belongs to the whole process, and another test here puts
    // an address with port 8443 in it.
    qputenv("NUVARO_WEB_APP_URL", "https://app.nuvaro.test/");
    QJsonObject info = crmInfo();
    // The blanks around the label are trimmed before it is stored, so the expected label is
    // "Inbox".
    info.insert(QStringLiteral("NuvaroAppLabel"), QStringLiteral(" Inbox "));
    info.insert(QStringLiteral("NuvaroHostBundleID"), kHostId + QStringLiteral(".beta"));
    // Written out instead of calling bundleIdFor, which pins the format. The identifier has no
    // ".beta" although the host is the beta variant: it is matched against the key alone, not
    // against NuvaroHostBundleID.
    const RunnerMode mode = RunnerMode::of(info, QStringLiteral("com.corby.works.nuvarodesktop.app.crm"));
    shell::RunnerConfig expected;
    expected.key = QStringLiteral("crm");
    expected.label = QStringLiteral("Inbox");
    expected.startUrl = QUrl(QStringLiteral("https://app.nuvaro.test/crm"));
    expected.hostBundleId = kHostId + QStringLiteral(".beta");
    expected.hostVersion = QStringLiteral("2.4.0");
    expected.hostPath = QStringLiteral("/opt/Nuvaro Desktop.app");
    EXPECT_EQ(mode, RunnerMode::runner(expected));

    // Without the optional keys: the default host, no version, no path.
    info.remove(QStringLiteral("NuvaroHostBundleID"));
    // A version of the wrong type is treated like a missing one and does not make the mode
    // invalid, unlike a label or start URL that is not text.
    info.insert(QStringLiteral("NuvaroHostVersion"), 3);
    info.remove(QStringLiteral("NuvaroHostPath"));
    const RunnerMode bare = RunnerMode::of(info, QStringLiteral("com.corby.works.nuvarodesktop.app.crm"));
    // The config is checked only for a Runner, so the test stops here for another kind.
    ASSERT_EQ(bare.kind, RunnerMode::Kind::Runner);
    EXPECT_EQ(bare.config.hostBundleId, kHostId);
    EXPECT_EQ(bare.config.hostVersion, QString());
    // An absent path is std::nullopt, whereas an absent version is an empty string.
    EXPECT_EQ(bare.config.hostPath, std::nullopt);
}

// A web app configured on a port of its own (a test's, staging's): that port
// passes, any other is refused, and none at all still passes.
TEST(RunnerMode, StartUrlsMayNameOnlyTheWebAppsOwnPort)
{
    qputenv("NUVARO_WEB_APP_URL", "https://app.nuvaro.test:8443/");
    EXPECT_TRUE(isStartUrl(QUrl(QStringLiteral("https://app.nuvaro.test:8443/crm"))));
    EXPECT_TRUE(isStartUrl(QUrl(QStringLiteral("https://app.nuvaro.test/crm"))));
    EXPECT_FALSE(isStartUrl(QUrl(QStringLiteral("https://app.nuvaro.test:8444/crm"))));
    // 443 is what https uses when no port is written, yet naming it is refused while leaving it
    // out passes. The check looks at the port as written, so filling in the default before calling
    // it would change the result.
    EXPECT_FALSE(isStartUrl(QUrl(QStringLiteral("https://app.nuvaro.test:443/crm"))));
}

TEST(RunnerMode, ReadsTheBundlesInfoFile)
{
    qputenv("NUVARO_WEB_APP_URL", "https://app.nuvaro.test/");
    QTemporaryDir dir;
    const QString app = dir.filePath(QStringLiteral("CRM.app"));
    QJsonObject info = crmInfo();
    // RunnerMode::ofBundle has no identifier argument: it takes the identifier from the file, and
    // without this line the bundle would not be a Runner.
    info.insert(QStringLiteral("CFBundleIdentifier"), bundleIdFor(QStringLiteral("crm")));
    ASSERT_TRUE(makeBundle(app, QJsonDocument(info).toJson()));
    // The result has no slash at its end, unlike the URL that hostAppUrl returns.
    EXPECT_EQ(platform::bundles::bundleOfExecutable(app + QStringLiteral("/Contents/MacOS/nuvaro-desktop")), app);
    EXPECT_EQ(RunnerMode::ofBundle(app).kind, RunnerMode::Kind::Runner);

    // The host's own bundle, a broken file and a missing one are the host.
    ASSERT_TRUE(makeBundle(dir.filePath(QStringLiteral("Host.app")), infoText(kHostId)));
    EXPECT_EQ(RunnerMode::ofBundle(dir.filePath(QStringLiteral("Host.app"))), RunnerMode::host());
    // The closing brace is missing, so the text does not parse and the app key in it has no
    // effect.
    ASSERT_TRUE(makeBundle(dir.filePath(QStringLiteral("Broken.app")), QByteArray("{\"NuvaroAppKey\": \"crm\"")));
    EXPECT_EQ(RunnerMode::ofBundle(dir.filePath(QStringLiteral("Broken.app"))), RunnerMode::host());
    ASSERT_TRUE(makeBundle(dir.filePath(QStringLiteral("Bare.app")), std::nullopt));
    // The folder and its executable exist, but without an Info.json they are not taken for a
    // bundle.
    EXPECT_EQ(platform::bundles::bundleOfExecutable(dir.filePath(QStringLiteral("Bare.app/Contents/MacOS/nuvaro-desktop"))),
              std::nullopt);
    EXPECT_EQ(RunnerMode::ofBundle(dir.filePath(QStringLiteral("Bare.app"))), RunnerMode::host());

    // The test executable lies in no bundle: this process is the host.
    EXPECT_EQ(RunnerMode::current(), RunnerMode::host());
}

TEST(RunnerMode, FindsTheHostByItsPathThenByItsDesktopEntry)
{
    QTemporaryDir dir;
    const QString installed = dir.filePath(QStringLiteral("Nuvaro Desktop.app"));
    const QString other = dir.filePath(QStringLiteral("Other.app"));
    const QString impostor = dir.filePath(QStringLiteral("Impostor.app"));
    ASSERT_TRUE(makeBundle(installed, infoText(kHostId)));
    ASSERT_TRUE(makeBundle(other, infoText(QStringLiteral("com.example.other"))));
    ASSERT_TRUE(makeBundle(impostor, infoText(QStringLiteral("com.example.impostor"))));

    shell::RunnerConfig config;
    config.hostBundleId = kHostId;
    config.hostPath = installed;
    // The slash at the end makes this a folder's URL. QUrl compares the path with it, so both
    // sides need it.
    EXPECT_EQ(hostAppUrl(config), QUrl::fromLocalFile(installed + QLatin1Char('/')));

    // A recorded path that holds another application, and no entry: none.
    config.hostPath = other;
    // The recorded path is only a hint: the bundle found there must carry the identifier in
    // config.hostBundleId, and this one says com.example.other.
    EXPECT_EQ(hostAppUrl(config), std::nullopt);

    // An entry that claims the identifier for a bundle of another one is
    // passed over; the one whose bundle agrees is taken, its Exec program
    // found on PATH through a link.
    const QString applications = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    ASSERT_TRUE(QDir().mkpath(applications));
    // The name sorts ahead of the genuine entry written later, and the file stays in place, so the
    // last lookups have to get past it. The quotes keep the path one argument even if the
    // temporary folder's name has a space in it.
    ASSERT_TRUE(test::writeFile(applications + QStringLiteral("/a-impostor.desktop"),
                                "[Desktop Entry]\nType=Application\nX-Nuvaro-BundleID=" + kHostId.toUtf8()
                                    + "\nExec=\"" + impostor.toUtf8() + "/Contents/MacOS/nuvaro-desktop\" %u\n"));
    EXPECT_EQ(hostAppUrl(config), std::nullopt);
    const QString bin = dir.filePath(QStringLiteral("bin"));
    ASSERT_TRUE(QDir().mkpath(bin));
    // The folder bin lies in no bundle, so the link has to be followed to its target before the
    // bundle around the program can be found.
    ASSERT_TRUE(QFile::link(installed + QStringLiteral("/Contents/MacOS/nuvaro-desktop"),
                            bin + QStringLiteral("/nuvaro-desktop")));
    // Put in front, so this link wins over a program of the same name elsewhere on PATH.
    qputenv("PATH", QFile::encodeName(bin) + ":" + qgetenv("PATH"));
    ASSERT_TRUE(test::writeFile(applications + QStringLiteral("/com.corby.works.nuvarodesktop.desktop"),
                                "[Desktop Entry]\nType=Application\nExec=nuvaro-desktop %u\nX-Nuvaro-BundleID="
                                    + kHostId.toUtf8() + "\n"));
    // config.hostPath still points to the wrong application here, so the answer can only have come
    // from the entry.
    EXPECT_EQ(hostAppUrl(config), QUrl::fromLocalFile(installed + QLatin1Char('/')));

    // A variant build is found only by its own identifier.
    config.hostBundleId = kHostId + QStringLiteral(".beta");
    config.hostPath.reset();
    // Both entries name the plain identifier. It is a prefix of the beta one, which is not enough
    // for a match.
    EXPECT_EQ(hostAppUrl(config), std::nullopt);
}

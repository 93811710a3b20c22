#include "platform/desktop/DesktopFavourites.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "support/BareSessionBus.h"
#include "support/TestEnvironment.h"

using nuvaro::platform::DesktopFavourites;
using nuvaro::test::fileContents;
using nuvaro::test::writeFile;

namespace {

// GNOME Shell's schema, compiled for this test alone, on GSettings' memory
// back end: set before GSettings is first used in the process.
bool useTestSchema(const QTemporaryDir& dir)
{
    // The default value is what the first read in the GNOME test expects, so the two lists have to
    // change together.
    const QByteArray schema = R"(<schemalist>
  <schema id="org.gnome.shell" path="/org/gnome/shell/">
    <key name="favorite-apps" type="as"><default>['org.gnome.Nautilus.desktop', 'firefox-esr.desktop']</default></key>
  </schema>
</schemalist>
)";
    if (!writeFile(dir.filePath(QStringLiteral("org.gnome.shell.gschema.xml")), schema))
        return false;
    // Compiling puts gschemas.compiled beside the XML, and GSettings loads that file, not the XML.
    // A compiler that cannot be started gives a negative result and so counts as failure too.
    if (QProcess::execute(QStringLiteral("glib-compile-schemas"), {dir.path()}) != 0)
        return false;
    // GSettings looks in this folder from now on, so the caller has to keep the temporary folder
    // alive while it uses the schema. With the memory back end, writes stay inside this process
    // and do not touch the user's real favourites.
    qputenv("GSETTINGS_SCHEMA_DIR", QFile::encodeName(dir.path()));
    qputenv("GSETTINGS_BACKEND", "memory");
    return true;
}

// Runs a Plasma script in Node.js against task managers whose launchers
// are given; prints what the script printed, then each task manager's
// launchers after it (one line of JSON each).
QStringList runPlasmaScript(const QString& script, const QList<QStringList>& taskManagers)
{
    QString prelude = QStringLiteral("var output = [];\nfunction print(text) { output.push(String(text)); }\n"
                                     "var managers = [];\n");
    for (const QStringList& launchers : taskManagers) {
        QString list;
        // Launchers go between double quotes without escaping, so the ones given here must hold no
        // quote or backslash. The comma left after the last one is harmless in a JavaScript array.
        for (const QString& launcher : launchers)
            list += QStringLiteral("\"%1\",").arg(launcher);
        // readConfig hands out a copy, so a script that changes the list but forgets writeConfig
        // leaves the launchers as they were. The writes counter shows how often a script stored
        // something, including a store that changes nothing.
        prelude += QStringLiteral("managers.push({ type: 'org.kde.plasma.icontasks', config: { launchers: [%1] }, "
                                  "readConfig: function (k, d) { return this.config[k] === undefined ? d : "
                                  "this.config[k].slice(); }, writeConfig: function (k, v) { this.config[k] = v; "
                                  "this.writes = (this.writes || 0) + 1; }, reloadConfig: function () {} });\n")
                       .arg(list);
    }
    // The clock comes first and has no readConfig. A script that does not check the widget type
    // would throw there, and node would exit with an error.
    prelude += QStringLiteral("function panels() { return [{ widgets: function () { return "
                              "[{ type: 'org.kde.plasma.digitalclock' }].concat(managers); } }]; }\n");
    // The first line holds everything the script printed, joined by spaces, so an extra print
    // makes the comparison fail. A manager with launcher "a" and one write gives the line ["a"] 1.
    const QString epilogue = QStringLiteral(
        "\nconsole.log(output.join(' '));\nmanagers.forEach(function (m) { "
        "console.log(JSON.stringify(m.config.launchers) + ' ' + (m.writes || 0)); });\n");
    QProcess node;
    node.start(QStringLiteral("node"), {QStringLiteral("-e"), prelude + script + epilogue});
    // A failure comes back as a single line with node's error text, so the caller's comparison
    // fails and shows the reason.
    if (!node.waitForFinished(30000) || node.exitCode() != 0)
        return {QStringLiteral("node failed: ") + QString::fromUtf8(node.readAllStandardError())};
    return QString::fromUtf8(node.readAllStandardOutput()).trimmed().split(QLatin1Char('\n'));
}

} // namespace

TEST(DesktopFavourites, GnomeFavouritesAreReadAndWrittenAsAWholeList)
{
    QTemporaryDir dir;
    ASSERT_TRUE(useTestSchema(dir));
    EXPECT_EQ(DesktopFavourites::gnomeFavourites(),
              QStringList({QStringLiteral("org.gnome.Nautilus.desktop"), QStringLiteral("firefox-esr.desktop")}));
    // Drops one entry, moves the other to the front and adds a new one, so a write that only
    // appended would not pass.
    const QStringList changed{QStringLiteral("firefox-esr.desktop"), QStringLiteral("com.corby.works.nuvarodesktop.app.mail.desktop")};
    EXPECT_TRUE(DesktopFavourites::setGnomeFavourites(changed));
    EXPECT_EQ(DesktopFavourites::gnomeFavourites(), changed);

    // A schema that is not installed is said so, and does not abort.
    EXPECT_EQ(DesktopFavourites::gnomeFavourites(QStringLiteral("org.example.missing")), std::nullopt);
    EXPECT_FALSE(DesktopFavourites::setGnomeFavourites(changed, QStringLiteral("org.example.missing")));
}

TEST(DesktopFavourites, PlasmaScriptsKeepForeignLaunchersAndTakeEveryMatchInOneWrite)
{
    const QString id = QStringLiteral("com.corby.works.nuvarodesktop.app.mail.desktop");
    // A launcher may be stored in either form. The first is the one a pin adds; both count when
    // looking for an existing launcher or removing one.
    const QStringList forms{QStringLiteral("applications:") + id, QStringLiteral("file:///home/u/.local/share/applications/") + id};
    const QString foreign1 = QStringLiteral("applications:org.kde.dolphin.desktop");
    const QString foreign2 = QStringLiteral("file:///opt/other.desktop");

    using Action = DesktopFavourites::PlasmaAction;
    // Pinning appends to the first task manager, after what is there.
    EXPECT_EQ(runPlasmaScript(DesktopFavourites::plasmaScript(Action::Pin, id, forms), {{foreign1, foreign2}}),
              QStringList({QStringLiteral("added"),
                           QStringLiteral("[\"%1\",\"%2\",\"%3\"] 1").arg(foreign1, foreign2, forms.at(0))}));
    // Present in either form, anywhere: nothing is written.
    EXPECT_EQ(runPlasmaScript(DesktopFavourites::plasmaScript(Action::Pin, id, forms), {{foreign1}, {forms.at(1)}}),
              QStringList({QStringLiteral("already"), QStringLiteral("[\"%1\"] 0").arg(foreign1),
                           QStringLiteral("[\"%1\"] 0").arg(forms.at(1))}));
    // Both forms go, in one write, and the rest keeps its order.
    EXPECT_EQ(runPlasmaScript(DesktopFavourites::plasmaScript(Action::Unpin, {}, forms),
                              {{forms.at(0), foreign1, forms.at(1), foreign2}}),
              QStringList({QStringLiteral("removed"), QStringLiteral("[\"%1\",\"%2\"] 1").arg(foreign1, foreign2)}));
    // Looking for a launcher must not store anything, hence the write count of 0.
    EXPECT_EQ(runPlasmaScript(DesktopFavourites::plasmaScript(Action::Find, {}, forms), {{foreign1}}),
              QStringList({QStringLiteral("absent"), QStringLiteral("[\"%1\"] 0").arg(foreign1)}));
    // With no task manager there is nowhere to add the launcher, and the script has to say so; no
    // launcher lines follow.
    EXPECT_EQ(runPlasmaScript(DesktopFavourites::plasmaScript(Action::Pin, id, forms), {}),
              QStringList({QStringLiteral("failed")}));

    // A launcher's text is data, never code.
    const QString hostile = QStringLiteral("x\"]; print(\"added\"); var y = [\"\u2028");
    // Pasted in unescaped, this text would close the string and the array and print "added"
    // itself, so the first line would no longer be just "absent". U+2028 is a line terminator in
    // JavaScript, which older engines do not accept inside a string literal.
    const QString script = DesktopFavourites::plasmaScript(Action::Find, {}, {hostile});
    EXPECT_EQ(runPlasmaScript(script, {{foreign1}}).value(0), QStringLiteral("absent"));
}

TEST(DesktopFavourites, PlasmaGetsTheScriptOverTheBusAndWithoutItTheAnswerIsFailed)
{
    nuvaro::test::BareSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    const QDBusConnection connection = QDBusConnection::connectToBus(bus.address(), QStringLiteral("favourites"));
    const QStringList forms{QStringLiteral("applications:a.desktop")};
    // Nothing on this bus offers the Plasma shell yet, so the pin has to end as Failed.
    EXPECT_FALSE(DesktopFavourites::plasmaAvailable(connection));
    EXPECT_EQ(DesktopFavourites::plasmaPin(QStringLiteral("a.desktop"), forms, connection),
              DesktopFavourites::PlasmaOutcome::Failed);

    QTemporaryDir dir;
    const QString recorded = dir.filePath(QStringLiteral("script.js"));
    QProcess shell;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The child finds its bus through this variable; without it, it would go to the session bus of
    // the test run and the connection above would not see it.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address());
    shell.setProcessEnvironment(environment);
    // The text passed last has a note line before "added", and the pin must still come out as
    // Added.
    shell.start(nuvaro::test::toolPath(QStringLiteral("nuvaro-test-probe")),
                {QStringLiteral("plasma-shell"), recorded, QStringLiteral("js: note\nadded\n")});
    // Wait for the child's "ready" line before asking the bus, or the check could run before the
    // child can answer.
    ASSERT_TRUE(shell.waitForReadyRead(10000));
    ASSERT_EQ(shell.readLine().trimmed(), QByteArray("ready"));

    EXPECT_TRUE(DesktopFavourites::plasmaAvailable(connection));
    EXPECT_EQ(DesktopFavourites::plasmaPin(QStringLiteral("a.desktop"), forms, connection),
              DesktopFavourites::PlasmaOutcome::Added);
    // Equal bytes here mean that what the Node.js tests show about the generated pin script also
    // holds for what is sent.
    EXPECT_EQ(fileContents(recorded),
              DesktopFavourites::plasmaScript(DesktopFavourites::PlasmaAction::Pin, QStringLiteral("a.desktop"), forms)
                  .toUtf8());
    shell.kill();
    shell.waitForFinished();
}

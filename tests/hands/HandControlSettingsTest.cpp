/*
 * Checks how the hand-control settings are loaded from a Defaults file, migrated, written back and
 * read by another process. Tests put raw values into the file, construct HandControlSettings over
 * it and compare what the object reports with what the file then holds. The constructor does much
 * of the work: it decodes the bindings, runs the migrations, sets their flags and stores the
 * bindings again. So the file has to be prepared before the settings are made, and table rows
 * remove it first because they share one path.
 */
#include "hands/HandControlSettings.h"

#include "platform/Defaults.h"
#include "support/TestEnvironment.h"

#include <gtest/gtest.h>

#include <functional>

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

using namespace nuvaro::hands;
using nuvaro::platform::Defaults;

namespace {

using Bindings = HandControlSettings::Bindings;
using K = HandActionKind;

const QString bindingsKey = QStringLiteral("handControl.bindings");
// Each flag marks a migration as done, so later starts leave the user's bindings alone.
const QStringList flagKeys = {QStringLiteral("handControl.migrated.thumbsUp"),
                              QStringLiteral("handControl.migrated.record3"),
                              QStringLiteral("handControl.migrated.kova2")};

// Bindings written as "count:kind" in count order, for readable tables.
QString describe(const Bindings& bindings)
{
    // The plus sign marks a binding that carries a shortcut, which the kind alone would hide.
    QStringList entries;
    for (const auto& [count, binding] : bindings) {
        entries << QStringLiteral("%1:%2%3").arg(count).arg(rawValue(binding.kind), binding.shortcut ? "+" : "");
    }
    return entries.join(' ');
}

// The bindings document as stored, decoded again the way a start reads it.
QString storedBindings(const QString& path)
{
    // Opens the file with a Defaults of its own, so the result comes from the store and not from
    // the settings object under test.
    Defaults reader(path);
    const auto data = reader.data(bindingsKey);
    if (!data) {
        return QStringLiteral("(none)");
    }
    const QJsonObject object = QJsonDocument::fromJson(*data).object();
    QStringList entries;
    // Members come sorted by name as text, so 11 stands before 2 here, unlike in describe().
    for (auto member = object.begin(); member != object.end(); ++member) {
        entries << member.key() + ":" + member.value().toObject().value("kind").toString();
    }
    return entries.join(' ');
}

// Runs the helper program and returns what it prints. If it does not start, takes over 10 s or
// exits with an error, the returned text says so; no caller expects that text, so the test fails
// and shows the reason.
QString runProbe(const QStringList& args)
{
    QProcess probe;
    probe.start(nuvaro::test::toolPath(QStringLiteral("nuvaro-test-probe")), args);
    if (!probe.waitForFinished(10000) || probe.exitCode() != 0) {
        return QStringLiteral("probe failed: ") + QString::fromUtf8(probe.readAllStandardError());
    }
    return QString::fromUtf8(probe.readAllStandardOutput());
}

// GoogleTest makes a new fixture for each test, so each starts with an empty directory and no
// defaults file.
class HandControlSettingsTest : public ::testing::Test {
protected:
    QString path() const { return m_dir.filePath(QStringLiteral("defaults.json")); }

    // Stores `document` as the bindings and, when asked, the three flags.
    void store(const QByteArray& document, bool flags = false)
    {
        // This Defaults is gone when the helper returns, before the test opens its own. A failed
        // ASSERT leaves just this helper, not the test that called it.
        Defaults defaults(path());
        ASSERT_TRUE(defaults.setValue(bindingsKey, document));
        for (const QString& flag : flags ? flagKeys : QStringList()) {
            ASSERT_TRUE(defaults.setValue(flag, true));
        }
    }

    // Deletes the directory and the file in it when the fixture goes.
    QTemporaryDir m_dir;
};

TEST_F(HandControlSettingsTest, FirstStartStoresTheFactoryBindings)
{
    Defaults defaults(path());
    HandControlSettings settings(defaults);
    EXPECT_EQ(settings.bindings(), HandControlSettings::factoryBindings());
    // Spelled out as well, because comparing with factoryBindings() alone would not notice a
    // change to the factory set.
    EXPECT_EQ(describe(settings.bindings()),
              "0:dictation 1:escape 2:kovaAssistant 3:record 4:captureArea 11:startRecording");
    // A count without a binding reads as the none action, so callers need no check for a missing
    // entry.
    EXPECT_EQ(settings.binding(7), HandActionBinding::none());
    // The flags are set even though there was nothing to migrate. Otherwise a user who later chose
    // recordWindow for 3 would find it turned into record at the next start.
    for (const QString& flag : flagKeys) {
        EXPECT_EQ(defaults.boolean(flag), true) << flag.toStdString();
    }
    // The factory bindings are in the file after the first start, without any setter being called.
    EXPECT_EQ(storedBindings(path()), "0:dictation 1:escape 11:startRecording 2:kovaAssistant 3:record 4:captureArea");
    EXPECT_EQ(settings.holdSeconds(), 0.5);
    EXPECT_TRUE(settings.palmScroll());
    EXPECT_EQ(settings.scrollSpeed(), 1.0);
    EXPECT_FALSE(settings.scrollReversed());
    EXPECT_FALSE(settings.isOn());
}

TEST_F(HandControlSettingsTest, Migrations)
{
    // Spliced into a row below to make a recordWindow that differs from the old factory binding by
    // its shortcut.
    const QByteArray shortcut = R"("shortcut":{"keyCode":55,"modifiers":1048576,"key":"V"})";
    // Without flags, a plain recordWindow on 3 becomes record, a missing 11 gets startRecording,
    // and the assistant gets a count if it has none. A count bound to none is free for the
    // assistant, but 11 bound to none is left as the user's choice. The assistant tries 2 and then
    // goes on from 5: in the row where it lands on 6, counts 3 and 4 are absent too and are passed
    // over.
    struct Row {
        const char* name;
        QByteArray document;
        bool flagsSet;
        const char* expected;
    } rows[] = {
        {"the old factory 3 becomes record; 11 and the assistant are added", R"({"3":{"kind":"recordWindow"}})", false,
         "2:kovaAssistant 3:record 11:startRecording"},
        {"with the flags set nothing changes", R"({ "3" : {"kind":"recordWindow"} })", true, "3:recordWindow"},
        {"a recordWindow with a shortcut stays", R"({"3":{"kind":"recordWindow",)" + shortcut + "}}", false,
         "2:kovaAssistant 3:recordWindow+ 11:startRecording"},
        {"a thumbs-up bound to nothing stays", R"({"11":{"kind":"none"}})", false, "2:kovaAssistant 11:none"},
        {"the assistant goes to the first free count",
         R"({"2":{"kind":"copy"},"5":{"kind":"copy"},"6":{"kind":"none"},"8":{"kind":"copy"},)"
         R"("9":{"kind":"copy"},"10":{"kind":"copy"},"11":{"kind":"copy"}})",
         false, "2:copy 5:copy 6:kovaAssistant 8:copy 9:copy 10:copy 11:copy"},
        {"and nowhere when none is free",
         R"({"2":{"kind":"copy"},"5":{"kind":"copy"},"6":{"kind":"paste"},"7":{"kind":"copy"},"8":{"kind":"copy"},)"
         R"("9":{"kind":"copy"},"10":{"kind":"copy"},"11":{"kind":"copy"}})",
         false, "2:copy 5:copy 6:paste 7:copy 8:copy 9:copy 10:copy 11:copy"},
        {"an assistant bound anywhere is enough", R"({"9":{"kind":"kovaAssistant"},"11":{"kind":"copy"}})", false,
         "9:kovaAssistant 11:copy"},
    };
    for (const Row& row : rows) {
        // Removes the flags of the row before along with its bindings; left in place, they would
        // stop this row's migrations.
        QFile::remove(path());
        store(row.document, row.flagsSet);
        Defaults defaults(path());
        HandControlSettings settings(defaults);
        EXPECT_EQ(describe(settings.bindings()), row.expected) << row.name;
        // Checked for rows that changed nothing too, as a migration counts as done once it has
        // looked.
        for (const QString& flag : flagKeys) {
            EXPECT_EQ(defaults.boolean(flag), true) << row.name << " " << flag.toStdString();
        }
        // The document is written back in the form save() writes.
        QJsonObject expected;
        // Compared byte for byte. The row stored with extra spaces and its flags set shows that
        // the document is rewritten even when no binding changes.
        for (const auto& [count, binding] : settings.bindings()) {
            expected.insert(QString::number(count), binding.toJson());
        }
        EXPECT_EQ(defaults.data(bindingsKey), QJsonDocument(expected).toJson(QJsonDocument::Compact)) << row.name;
    }

    // migrateRecord runs once per store.
    QFile::remove(path());
    // A new file, so the flag is not yet set and the first call may change the binding.
    Defaults defaults(path());
    Bindings old = {{3, HandControlSettings::previousDefault3()}};
    EXPECT_TRUE(HandControlSettings::migrateRecord(old, defaults));
    EXPECT_EQ(old.at(3).kind, K::record);
    // Puts the old binding back, so the second call finds the same input and only the flag can
    // stop it.
    old[3] = HandControlSettings::previousDefault3();
    EXPECT_FALSE(HandControlSettings::migrateRecord(old, defaults));
    EXPECT_EQ(old.at(3).kind, K::recordWindow);
}

TEST_F(HandControlSettingsTest, UndecodableDocumentsGiveTheFactoryBindings)
{
    // One bad entry discards the whole document: the valid escape on 1 is not kept beside an
    // unknown kind on 2.
    const QByteArray documents[] = {
        "not json",
        "[1, 2]",
        R"({"1":{"kind":"escape"},"2":{"kind":"teleport"}})",
        R"({"1":{"kind":"escape"},"2":5})",
        R"({"1":{"kind":"customShortcut","shortcut":{"keyCode":70000,"modifiers":0,"key":"C"}}})",
    };
    for (const QByteArray& document : documents) {
        QFile::remove(path());
        // With the flags set no migration runs, so the factory bindings can come only from the
        // failed decoding.
        store(document, true);
        Defaults defaults(path());
        HandControlSettings settings(defaults);
        EXPECT_EQ(settings.bindings(), HandControlSettings::factoryBindings()) << document.constData();
        // The factory bindings also replace the undecodable document in the file.
        EXPECT_EQ(storedBindings(path()), "0:dictation 1:escape 11:startRecording 2:kovaAssistant 3:record 4:captureArea")
            << document.constData();
    }
    // Bindings stored as something other than data.
    QFile::remove(path());
    {
        // The text is a valid bindings document, but stored as a string. The type alone makes it
        // unreadable, and the copy on 1 is not taken over.
        Defaults defaults(path());
        ASSERT_TRUE(defaults.setValue(bindingsKey, QStringLiteral(R"({"1":{"kind":"copy"}})")));
    }
    Defaults defaults(path());
    EXPECT_EQ(HandControlSettings(defaults).bindings(), HandControlSettings::factoryBindings());
}

TEST_F(HandControlSettingsTest, MemberNamesAreCounts)
{
    // A name that is no whole number, or one too large, drops its own entry and not the document,
    // unlike a bad value. A sign is allowed, so "+4" is 4, but a leading space is not. Without a
    // plain "4", "+4" beats "04" because the plus sign sorts before the digit 0.
    struct Row {
        QByteArray document;
        const char* expected;
    } rows[] = {
        {R"({"abc":{"kind":"copy"},"1.5":{"kind":"copy"},"+4":{"kind":"paste"},"-1":{"kind":"undo"},)"
         R"(" 5":{"kind":"copy"},"":{"kind":"copy"},"-":{"kind":"copy"},"99999999999999999999":{"kind":"copy"}})",
         "-1:undo 4:paste"},
        // Two names for one count: the plain decimal one wins, else the
        // first in code-point order.
        {R"({"+4":{"kind":"paste"},"4":{"kind":"copy"},"04":{"kind":"undo"}})", "4:copy"},
        {R"({"04":{"kind":"undo"},"+4":{"kind":"paste"}})", "4:paste"},
        {R"({"-0":{"kind":"undo"},"0":{"kind":"copy"}})", "0:copy"},
    };
    for (const Row& row : rows) {
        QFile::remove(path());
        // The flags are set so that no migration adds bindings to the expected text.
        store(row.document, true);
        Defaults defaults(path());
        HandControlSettings settings(defaults);
        EXPECT_EQ(describe(settings.bindings()), row.expected) << row.document.constData();
    }
    // A negative count is saved under its own name.
    EXPECT_EQ(storedBindings(path()), "0:copy");
    // Starts a new file, as the last row left its binding for 0 behind.
    QFile::remove(path());
    store(R"({"-1":{"kind":"undo"}})", true);
    Defaults defaults(path());
    HandControlSettings settings(defaults);
    EXPECT_EQ(storedBindings(path()), "-1:undo");
}

TEST_F(HandControlSettingsTest, StoredValuesAndTheirFallbacks)
{
    // A row stores a raw value under `key` and reads it back through the settings' own accessor.
    struct Row {
        const char* key;
        QVariant stored;
        std::function<QVariant(const HandControlSettings&)> read;
        QVariant expected;
    };
    // Wrapping the results in QVariant lets one table hold both numbers and Booleans.
    const auto hold = [](const HandControlSettings& s) { return QVariant(s.holdSeconds()); };
    const auto speed = [](const HandControlSettings& s) { return QVariant(s.scrollSpeed()); };
    const auto palm = [](const HandControlSettings& s) { return QVariant(s.palmScroll()); };
    const auto reversed = [](const HandControlSettings& s) { return QVariant(s.scrollReversed()); };
    // The hold time must be a number above zero: the integer 2 gives 2.0, while 0, -1, the text
    // "2" and true fall back to 0.5. The two switches treat integers differently. An integer 0
    // does not turn palmScroll off, which stays at its default of true, but an integer 1 does turn
    // scrollReversed on.
    const Row rows[] = {
        {"handControl.holdSeconds", 0.0, hold, 0.5},
        {"handControl.holdSeconds", -1.0, hold, 0.5},
        {"handControl.holdSeconds", 0.2, hold, 0.2},
        {"handControl.holdSeconds", qint64(2), hold, 2.0},
        {"handControl.holdSeconds", QStringLiteral("2"), hold, 0.5},
        {"handControl.holdSeconds", true, hold, 0.5},
        {"handControl.scrollSpeed", 0.0, speed, 1.0},
        {"handControl.scrollSpeed", 2.5, speed, 2.5},
        {"handControl.palmScroll", false, palm, false},
        {"handControl.palmScroll", QStringLiteral("false"), palm, true},
        {"handControl.palmScroll", qint64(0), palm, true},
        {"handControl.scrollReversed", true, reversed, true},
        {"handControl.scrollReversed", qint64(1), reversed, true},
        {"handControl.scrollReversed", QStringLiteral("no"), reversed, false},
    };
    for (const Row& row : rows) {
        QFile::remove(path());
        {
            // The inner block ends the writing Defaults before the file is opened again, as at a
            // new start.
            Defaults defaults(path());
            ASSERT_TRUE(defaults.setValue(QString::fromLatin1(row.key), row.stored));
        }
        Defaults defaults(path());
        HandControlSettings settings(defaults);
        EXPECT_EQ(row.read(settings), row.expected) << row.key << " " << row.stored.toString().toStdString();
    }

    // Assignments are written as given, and checked only at the next start.
    QFile::remove(path());
    {
        Defaults defaults(path());
        HandControlSettings settings(defaults);
        // The setter neither refuses nor corrects the value: -1 is reported at once and is also
        // what the store holds.
        settings.setHoldSeconds(-1);
        EXPECT_EQ(settings.holdSeconds(), -1);
        EXPECT_EQ(defaults.number(QStringLiteral("handControl.holdSeconds")), -1);
    }
    Defaults defaults(path());
    EXPECT_EQ(HandControlSettings(defaults).holdSeconds(), 0.5);
}

TEST_F(HandControlSettingsTest, ResetKeepsTheMirrorAndTheFlags)
{
    // With the flags set, recordWindow stays on 3, so the bindings differ from the factory ones
    // before the reset.
    store(R"({"3":{"kind":"recordWindow"}})", true);
    Defaults defaults(path());
    HandControlSettings settings(defaults);
    settings.setOn(true);
    settings.setScrollReversed(true);
    settings.setHoldSeconds(1.5);
    settings.resetToDefaults();
    // Whether hand control is on is left out of the reset, unlike the values checked next.
    EXPECT_TRUE(settings.isOn());
    EXPECT_EQ(settings.bindings(), HandControlSettings::factoryBindings());
    EXPECT_EQ(settings.holdSeconds(), 0.5);
    EXPECT_FALSE(settings.scrollReversed());
    for (const QString& flag : flagKeys) {
        // Cleared flags would let the migrations change the user's bindings again at the next
        // start.
        EXPECT_EQ(defaults.boolean(flag), true);
    }
    // The store gives the defaults too, so the values from before the reset do not return at the
    // next start.
    EXPECT_EQ(defaults.number(QStringLiteral("handControl.holdSeconds")), 0.5);
    EXPECT_EQ(defaults.boolean(QStringLiteral("handControl.scrollReversed")), false);
}

TEST_F(HandControlSettingsTest, ObserversHearBeforeAndReadAfter)
{
    Defaults defaults(path());
    HandControlSettings settings(defaults);
    std::vector<double> before;
    std::vector<double> after;
    // A direct connection runs inside the setter, before the new value is assigned, so it reads
    // the old 1.0.
    QObject::connect(&settings, &HandControlSettings::aboutToChange,
                     [&] { before.push_back(settings.scrollSpeed()); });
    // Queued to the settings object, so it runs from the event loop once the setter has returned
    // and reads 2.0. An observer that needs the new value has to connect this way.
    QObject::connect(
        &settings, &HandControlSettings::aboutToChange, &settings, [&] { after.push_back(settings.scrollSpeed()); },
        Qt::QueuedConnection);
    settings.setScrollSpeed(2.0);
    // Delivers the queued call; without it `after` would stay empty.
    QCoreApplication::processEvents();
    // One entry in each list also shows that a single assignment signals once.
    EXPECT_EQ(before, std::vector<double>{1.0});
    EXPECT_EQ(after, std::vector<double>{2.0});
}

TEST_F(HandControlSettingsTest, AnotherProcessReadsTheSameValues)
{
    {
        Defaults defaults(path());
        HandControlSettings settings(defaults);
        settings.setHoldSeconds(0.75);
        settings.setPalmScroll(false);
        Bindings bindings = settings.bindings();
        // Count 5 has no factory binding, so finding it later shows that the changed set was
        // stored.
        bindings[5] = {K::customShortcut, HandShortcut{55, HandShortcut::super, "V"}};
        settings.setBindings(bindings);
    }
    // Runs after the block above has ended, so the probe depends on the file alone. Each entry is
    // a line of key, type and value separated by tabs, and the type shows that a Boolean was not
    // stored as text.
    const QString dump = runProbe({QStringLiteral("defaults-dump"), path()});
    EXPECT_TRUE(dump.contains("handControl.holdSeconds\tdouble\t0.75\n")) << dump.toStdString();
    EXPECT_TRUE(dump.contains("handControl.palmScroll\tbool\tfalse\n")) << dump.toStdString();
    EXPECT_TRUE(dump.contains("handControl.bindings\tQByteArray\t")) << dump.toStdString();
    EXPECT_TRUE(dump.contains("handControl.migrated.kova2\tbool\ttrue\n")) << dump.toStdString();

    // A text written by another process stays a text, and reads as no
    // Boolean.
    ASSERT_EQ(runProbe({QStringLiteral("defaults-write"), path(), QStringLiteral("handControl.palmScroll"),
                        QStringLiteral("string"), QStringLiteral("false")}),
              QString());
    // Opened after the probe has written, so it starts from the other process's value.
    Defaults defaults(path());
    HandControlSettings settings(defaults);
    // The text "false" is not taken as a Boolean, so the default of true applies, although false
    // was stored before.
    EXPECT_TRUE(settings.palmScroll());
    // Loading does not repair the entry: the text stays in the store as the probe wrote it.
    EXPECT_EQ(defaults.string(QStringLiteral("handControl.palmScroll")), QStringLiteral("false"));
    // The probe's write changed one key; the hold time and the bindings stored earlier are still
    // there.
    EXPECT_EQ(settings.holdSeconds(), 0.75);
    EXPECT_EQ(settings.binding(5).title(), "Super+V");
}

} // namespace

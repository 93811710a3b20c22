// The host's registry of its dock apps, in the standard defaults, and where
// dock apps lie on disk.
#include "dockapps/DockAppRegistry.h"
#include "dockapps/DockAppsPaths.h"

#include <QJsonDocument>
#include <QStandardPaths>

#include <gtest/gtest.h>

using namespace nuvaro;
using namespace nuvaro::dockapps;

namespace {

// Builds an entry from its key alone, so a test can state what it expects by calling this again
// with the same key. The key crm gives the label CRM and the file name CRM.app.
DockAppEntry entry(const QString& key, std::optional<QString> icon = std::nullopt)
{
    DockAppEntry e;
    e.key = key;
    e.label = key.toUpper();
    e.fileName = key.toUpper() + QStringLiteral(".app");
    e.startUrl = QStringLiteral("https://app.nuvaro.test/") + key + QStringLiteral("?standalone=1");
    e.hostVersion = QStringLiteral("2.4.0");
    e.iconSha256 = std::move(icon);
    // Doubles of this size lie about 0.00000012 apart, so the JSON text must carry enough digits
    // for the exact value to come back.
    e.createdAt = 787'654'321.123456789;
    e.pinnedByUs = true;
    return e;
}

// Goes past the registry to the stored bytes, to show what was really written. A missing value or
// bytes that do not parse come out as an empty object.
QJsonObject storedObject(platform::Defaults& defaults)
{
    return QJsonDocument::fromJson(defaults.data(QLatin1String(DockAppRegistry::kDefaultsKey)).value_or(QByteArray()))
        .object();
}

} // namespace

TEST(DockAppRegistry, StoresEntriesInTheStandardDefaults)
{
    platform::Defaults& defaults = platform::Defaults::standard();
    DockAppRegistry registry;
    EXPECT_TRUE(registry.all().isEmpty());
    EXPECT_EQ(registry.entry(QStringLiteral("crm")), std::nullopt);

    // Removing what is not there writes the (empty) map.
    registry.setEntry(QStringLiteral("crm"), std::nullopt);
    EXPECT_EQ(storedObject(defaults), QJsonObject());

    registry.setEntry(QStringLiteral("crm"), entry(QStringLiteral("crm")));
    // 64 characters, the length of a SHA-256 digest in hexadecimal.
    const QString digest(64, u'a');
    registry.setEntry(QStringLiteral("mail"), entry(QStringLiteral("mail"), digest));
    const QJsonObject stored = storedObject(defaults);
    // An entry without an icon leaves the member out instead of storing null.
    EXPECT_FALSE(stored.value(QLatin1String("crm")).toObject().contains(QLatin1String("iconSHA256")));
    EXPECT_EQ(stored.value(QLatin1String("mail")).toObject().value(QLatin1String("iconSHA256")), digest);
    EXPECT_EQ(stored.value(QLatin1String("crm")).toObject().value(QLatin1String("createdAt")).toDouble(),
              787'654'321.123456789);

    // Read back by another registry over the file, every field equal.
    platform::Defaults reopened(defaults.filePath());
    // A second Defaults object starts from the file, so equal entries show that the values reached
    // the disk and not only the memory of the first object.
    const QMap<QString, DockAppEntry> all = DockAppRegistry(reopened).all();
    EXPECT_EQ(all, (QMap<QString, DockAppEntry>{{QStringLiteral("crm"), entry(QStringLiteral("crm"))},
                                                {QStringLiteral("mail"), entry(QStringLiteral("mail"), digest)}}));

    registry.setEntry(QStringLiteral("crm"), std::nullopt);
    // Removing one key must leave the other entry in place.
    EXPECT_EQ(registry.all().keys(), QStringList{QStringLiteral("mail")});

    // A null digest reads as none; other members are ignored.
    QJsonObject mail = entry(QStringLiteral("mail")).toJson();
    mail.insert(QStringLiteral("iconSHA256"), QJsonValue::Null);
    mail.insert(QStringLiteral("future"), 1);
    EXPECT_EQ(DockAppEntry::fromJson(mail), entry(QStringLiteral("mail")));
}

TEST(DockAppRegistry, ABadEntryIsLeftOutAndKept)
{
    platform::Defaults& defaults = platform::Defaults::standard();
    // Two kinds of damage, a missing member and one of the wrong type. Both leave valid JSON, so
    // the map as a whole can still be read.
    QJsonObject bad = entry(QStringLiteral("old")).toJson();
    bad.remove(QStringLiteral("pinnedByUs"));
    QJsonObject wrongType = entry(QStringLiteral("odd")).toJson();
    wrongType.insert(QStringLiteral("createdAt"), QStringLiteral("yesterday"));
    const QJsonObject stored{
        {"crm", entry(QStringLiteral("crm")).toJson()},
        {"mail", entry(QStringLiteral("mail")).toJson()},
        {"old", bad},
        {"odd", wrongType},
    };
    ASSERT_TRUE(defaults.setValue(QLatin1String(DockAppRegistry::kDefaultsKey),
                                  QJsonDocument(stored).toJson(QJsonDocument::Compact)));

    DockAppRegistry registry;
    // A bad entry costs only itself: the good ones beside it are still returned.
    EXPECT_EQ(registry.all().keys(), (QStringList{QStringLiteral("crm"), QStringLiteral("mail")}));

    // A write that names neither stores them again unchanged; one that
    // removes a key removes it, unreadable or not.
    registry.setEntry(QStringLiteral("cal"), entry(QStringLiteral("cal")));
    QJsonObject now = storedObject(defaults);
    EXPECT_EQ(now.value(QLatin1String("old")), bad);
    EXPECT_EQ(now.value(QLatin1String("odd")), wrongType);
    // Counts crm, mail and the new cal; old and odd are still stored but do not appear.
    EXPECT_EQ(registry.all().size(), 3);
    registry.setEntry(QStringLiteral("odd"), std::nullopt);
    now = storedObject(defaults);
    EXPECT_FALSE(now.contains(QLatin1String("odd")));
    // Removing odd must not sweep away the other unreadable entry.
    EXPECT_EQ(now.value(QLatin1String("old")), bad);
    // Setting the key replaces the bad entry.
    registry.setEntry(QStringLiteral("old"), entry(QStringLiteral("old")));
    EXPECT_EQ(registry.entry(QStringLiteral("old")), entry(QStringLiteral("old")));
}

TEST(DockAppRegistry, AValueThatIsNotJsonIsCopiedAside)
{
    platform::Defaults& defaults = platform::Defaults::standard();
    // Breaks off inside an object, so the whole value fails to parse, unlike a map with single bad
    // entries.
    const QByteArray garbage("{\"crm\": {\"key\": ");
    ASSERT_TRUE(defaults.setValue(QLatin1String(DockAppRegistry::kDefaultsKey), garbage));
    DockAppRegistry registry;
    EXPECT_TRUE(registry.all().isEmpty());
    // Reads leave it as it is.
    EXPECT_EQ(defaults.data(QLatin1String(DockAppRegistry::kDefaultsKey)), garbage);
    // Reading makes no copy; the old value is set aside only when a write is about to replace it.
    EXPECT_FALSE(defaults.contains(QLatin1String(DockAppRegistry::kUnreadableKey)));

    // The registry starts again from an empty map here, so crm is its only entry afterwards.
    registry.setEntry(QStringLiteral("crm"), entry(QStringLiteral("crm")));
    EXPECT_EQ(defaults.data(QLatin1String(DockAppRegistry::kUnreadableKey)), garbage);
    EXPECT_EQ(registry.all().keys(), QStringList{QStringLiteral("crm")});

    // A value of another type is no registry either.
    ASSERT_TRUE(defaults.setValue(QLatin1String(DockAppRegistry::kDefaultsKey), QStringLiteral("crm")));
    EXPECT_TRUE(registry.all().isEmpty());
    // setAll() sets the old value aside just as setEntry() does, even when the new map is empty.
    // The copy stays a string and takes the place of the earlier garbage.
    registry.setAll({});
    EXPECT_EQ(defaults.string(QLatin1String(DockAppRegistry::kUnreadableKey)), QStringLiteral("crm"));
    EXPECT_EQ(storedObject(defaults), QJsonObject());
}

TEST(DockAppRegistry, CreationTimesAndPlaces)
{
    // Creation times are seconds counted from the start of 2001 in UTC: 1500 milliseconds later is
    // 1.5, and the way back gives the same instant.
    const QDateTime reference(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    EXPECT_EQ(DockAppEntry::referenceSeconds(reference), 0.0);
    EXPECT_EQ(DockAppEntry::referenceSeconds(reference.addMSecs(1500)), 1.5);
    EXPECT_EQ(DockAppEntry::fromReferenceSeconds(1.5), reference.addMSecs(1500));

    // Asked for at run time, so the expected paths follow whatever data folder the test
    // environment has set.
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    EXPECT_EQ(paths::folder(), data + QStringLiteral("/nuvaro-desktop/Nuvaro Apps"));
    // The path uses the file name, while the bundle id and the icon path use the key, hence
    // CRM.app beside crm.png.
    EXPECT_EQ(entry(QStringLiteral("crm")).path(), data + QStringLiteral("/nuvaro-desktop/Nuvaro Apps/CRM.app"));
    EXPECT_EQ(entry(QStringLiteral("crm")).bundleId(), QStringLiteral("com.corby.works.nuvarodesktop.app.crm"));
    EXPECT_EQ(paths::iconPath(QStringLiteral("crm")),
              data + QStringLiteral("/com.corby.works.nuvarodesktop/DockApps/crm.png"));

    // An entry whose time JSON cannot hold is not written.
    DockAppRegistry registry;
    DockAppEntry broken = entry(QStringLiteral("crm"));
    // JSON has no form for NaN, and Qt writes null in its place, which could not be read back as a
    // time.
    broken.createdAt = std::numeric_limits<double>::quiet_NaN();
    registry.setEntry(QStringLiteral("crm"), broken);
    // The entry is refused at the write, so the registry stays as empty as it was.
    EXPECT_TRUE(registry.all().isEmpty());
}

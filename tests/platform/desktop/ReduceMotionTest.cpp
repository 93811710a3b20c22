#include "platform/desktop/ReduceMotion.h"
#include "support/TestEnvironment.h"

#include <QDir>
#include <QSignalSpy>
#include <gtest/gtest.h>

using nuvaro::platform::ReduceMotion;
using nuvaro::test::writeFile;

namespace {

// GSettings' key-file back end keeps every value in one file under
// XDG_CONFIG_HOME (private to the test) and watches it for changes, as
// dconf does for the desktop.
QString keyFilePath()
{
    return QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/glib-2.0/settings/keyfile");
}

void storeAnimations(bool enabled)
{
    QDir().mkpath(QString::fromLocal8Bit(qgetenv("XDG_CONFIG_HOME")) + QStringLiteral("/glib-2.0/settings"));
    writeFile(keyFilePath(),
              QByteArray("[org/gnome/desktop/interface]\nenable-animations=") + (enabled ? "true" : "false") + "\n");
}

} // namespace

TEST(ReduceMotion, FollowsTheDesktopsAnimationSwitch)
{
    qputenv("GSETTINGS_BACKEND", "keyfile");
    storeAnimations(false);
    ReduceMotion reader;
    if (!reader.isBacked()) GTEST_SKIP() << "the GNOME desktop schemas are not installed";
    EXPECT_TRUE(reader.isOn());

    QSignalSpy changed(&reader, &ReduceMotion::changed);
    storeAnimations(true);
    ASSERT_TRUE(changed.wait(10000));
    EXPECT_FALSE(changed.last().at(0).toBool());
    EXPECT_FALSE(reader.isOn());
}

TEST(ReduceMotion, AMissingSchemaOrKeyReadsAsOff)
{
    // Neither may abort the process, as GSettings does on an unknown schema.
    const ReduceMotion noSchema(QStringLiteral("org.example.nuvaro.missing"));
    EXPECT_FALSE(noSchema.isBacked());
    EXPECT_FALSE(noSchema.isOn());
    const ReduceMotion noKey(QString::fromLatin1(ReduceMotion::kSchema), QStringLiteral("no-such-key"));
    EXPECT_FALSE(noKey.isBacked());
    EXPECT_FALSE(noKey.isOn());
    // A key of another type is not taken for the switch.
    const ReduceMotion wrongType(QString::fromLatin1(ReduceMotion::kSchema), QStringLiteral("font-name"));
    EXPECT_FALSE(wrongType.isBacked());
}

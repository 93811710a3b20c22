/*
 * Checks that ReduceMotion reads the desktop's animation switch in reverse: it is on when
 * animations are off. One test flips the switch and follows the changed signal; the other gives
 * the reader a schema or key it cannot use, which has to leave it unbacked.
 */
#include "platform/desktop/ReduceMotion.h"
#include "support/TestEnvironment.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

using nuvaro::platform::ReduceMotion;
using nuvaro::test::setDesktopAnimations;

TEST(ReduceMotion, FollowsTheDesktopsAnimationSwitch)
{
    ASSERT_TRUE(setDesktopAnimations(false));
    ReduceMotion reader;
    if (!reader.isBacked()) GTEST_SKIP() << "the GNOME desktop schemas are not installed";
    EXPECT_TRUE(reader.isOn());

    QSignalSpy changed(&reader, &ReduceMotion::changed);
    ASSERT_TRUE(setDesktopAnimations(true));
    ASSERT_TRUE(changed.wait(10000));
    // The signal carries the new state of the reader, so animations switched back on arrive as
    // false.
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

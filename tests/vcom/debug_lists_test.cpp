/*
 * Checks TDebugLists. AddDebug records nothing until Configure(true, n) turns it on, with a bound
 * of n lines per list. Lines are kept newest first, with the time written as hh:mm:ss,zzz. Channel
 * 0 feeds channel 1's list, and Clear empties one list only.
 */
#include "client/vcom/vcom_debug.h"

#include <gtest/gtest.h>

using vcom::TDebugLists;

TEST(VcomDebugLists, NewestFirstBoundedAndOnlyWhenOn) {
    TDebugLists d;
    d.AddDebug(1, QStringLiteral("off"));
    EXPECT_TRUE(d.Lines(1).empty());
    d.Configure(true, 3);
    const QTime t(9, 5, 7, 42);
    for (int i = 0; i < 5; ++i)
        d.AddDebug(i == 4 ? 0 : 1, QStringLiteral("line %1").arg(i), t);
    d.AddDebug(2, QStringLiteral("two"), t);
    // Channel 7 also lands in list 2, which then holds two lines with this one in front.
    d.AddDebug(7, QStringLiteral("seven"), t);
    ASSERT_EQ(d.Lines(1).size(), 3U);
    EXPECT_EQ(d.Lines(1).front().text, "line 4"); // list 0 is channel 1's too
    EXPECT_EQ(d.Lines(1).front().time, "09:05:07,042");
    EXPECT_EQ(d.Lines(1).back().text, "line 2");
    ASSERT_EQ(d.Lines(2).size(), 2U);
    EXPECT_EQ(d.Lines(2).front().text, "seven");
    d.Clear(2);
    EXPECT_TRUE(d.Lines(2).empty());
    EXPECT_EQ(d.Lines(1).size(), 3U);
}

/*
 * Exercises ParseDriverParams. It reads a "Name:" line of four comma-separated fields, then groups
 * A and B of nine integers each, written "a - b - c,d,...", into a tTreiberparam. It also checks
 * two helpers that read the filled record: SendDelayMs scales the fifth value of group A, and
 * SendsImmediately looks at the ID.
 */
#include "client/vcom/driver_params.h"

#include <gtest/gtest.h>

using namespace vcom;

TEST(VcomDriverParams, ParsesNameLineAndBothGroups) {
    tTreiberparam d;
    ASSERT_TRUE(ParseDriverParams(
        QStringLiteral("Name: X,Y,Z,V\n A: 7 - 0 - 0,1,100,1,1,1,1\n B: 6 - 2 - 3,4,5,6,7,8,9\n"), d));
    EXPECT_EQ(d.Name, "X");
    EXPECT_EQ(d.ID, "Y");
    EXPECT_EQ(d.Gruppe, "Z");
    EXPECT_EQ(d.Version, "V");
    EXPECT_EQ(d.Site[0], (std::array<std::int32_t, 9>{7, 0, 0, 1, 100, 1, 1, 1, 1}));
    EXPECT_EQ(d.Site[1], (std::array<std::int32_t, 9>{6, 2, 3, 4, 5, 6, 7, 8, 9}));
    // Site[0][4] is 100, so 100 × 0.1 gives a delay of 10 ms.
    EXPECT_EQ(SendDelayMs(d, 0.1), 10);
}

TEST(VcomDriverParams, DefaultsAndOddTexts) {
    // A group keeps these values when it is missing or cannot be read. The "cut short" case shows
    // that fields read before the text ends are kept, while the rest stay at these values.
    const std::array<std::int32_t, 9> defaults{7, 0, 0, 1, 1, 1, 1, 1, 1};
    struct Case {
        const char* name;
        const char* text;
        std::array<std::int32_t, 9> a;
        std::array<std::int32_t, 9> b;
    };
    const Case cases[] = {
        {"not numbers",
         "Name: n,i,g,v\n A: x - y - z,q,w,e,r,t,u\n B: 1 - 2 - 3,4,5,6,7,8,9\n",
         defaults,
         {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        // The character after the name line's feed is dropped: "A" goes, so A is
        // searched further on and not found; B still is.
        {"A line without blank",
         "Name: n,i,g,v\nA: 9 - 9 - 9,9,9,9,9,9,9\n B: 1 - 2 - 3,4,5,6,7,8,9\n",
         defaults,
         {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"no groups", "Name: n,i,g,v\n", defaults, defaults},
        {"no name", "garbage", defaults, defaults},
        {"cut short", "Name: n,i,g,v\n A: 3 - 4", {3, 4, 0, 1, 1, 1, 1, 1, 1}, defaults},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tTreiberparam d;
        ASSERT_TRUE(ParseDriverParams(QString::fromLatin1(c.text), d));
        EXPECT_EQ(d.Site[0], c.a);
        EXPECT_EQ(d.Site[1], c.b);
    }
}

// A null text returns false and leaves every field of the record as it was.
TEST(VcomDriverParams, EmptyTextKeepsRecord) {
    tTreiberparam d;
    d.Name = QStringLiteral("kept");
    d.Site[0][4] = 55;
    EXPECT_FALSE(ParseDriverParams(QString(), d));
    EXPECT_EQ(d.Name, "kept");
    EXPECT_EQ(d.Site[0][4], 55);
}

TEST(VcomDriverParams, SendDelayAndImmediateId) {
    tTreiberparam d;
    d.Site[0][4] = 15;
    // 15 × 0.1 = 1.5 yields 1, 15 × 0.05 = 0.75 yields 0, and -5 × 0.1 yields 0.
    EXPECT_EQ(SendDelayMs(d, 0.1), 1);
    EXPECT_EQ(SendDelayMs(d, 0.05), 0);
    d.Site[0][4] = -5;
    EXPECT_EQ(SendDelayMs(d, 0.1), 0);
    // The ID only has to contain the marker, so text before or after it still counts, while a
    // shorter part of it does not.
    for (const char* id : {"RE-RIV-ORO", "xRE-RIV-ORO", "RE-RIV-OROv2"}) {
        d.ID = QString::fromLatin1(id);
        EXPECT_TRUE(SendsImmediately(d)) << id;
    }
    d.ID = QStringLiteral("RE-RIV");
    EXPECT_FALSE(SendsImmediately(d));
}

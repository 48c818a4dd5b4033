/*
 * Tests WaitUntil, Delay and Pause against real Qt timers, which need a QCoreApplication for their
 * events to be delivered. The time bounds are loose on purpose: each test checks a lower bound
 * that proves the call really waited and, where it matters, an upper bound far below the time-out
 * that proves the condition ended it.
 */
#include "client/config/U_wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

class WaitTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // argc and argv are static because QCoreApplication keeps using them for as long as it
        // lives, which here is the rest of the run.
        static int argc = 1;
        static char name[] = "config_test";
        static char* argv[] = {name, nullptr};
        // If another suite in the same binary has already created the application, it is reused,
        // since a process may hold only one.
        if (!QCoreApplication::instance())
            app_ = new QCoreApplication(argc, argv);
    }
    static inline QCoreApplication* app_ = nullptr;
};

TEST_F(WaitTest, WaitUntilProcessesEventsUntilTheConditionHolds) {
    bool flag = false;
    QTimer::singleShot(30, [&] { flag = true; });
    QElapsedTimer t;
    t.start();
    EXPECT_TRUE(WaitUntil([&] { return flag; }, 10000));
    EXPECT_GE(t.elapsed(), 25);
    EXPECT_LT(t.elapsed(), 9000); // ended by the condition, not the time-out
}

TEST_F(WaitTest, WaitUntilGivesUpAfterTheTimeout) {
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(WaitUntil([] { return false; }, 60));
    EXPECT_GE(t.elapsed(), 60);
    EXPECT_FALSE(WaitUntil([] { return false; }, 0));
    EXPECT_TRUE(WaitUntil([] { return true; }, 0));
}

TEST_F(WaitTest, NestedWaitsEachEndOnTheirOwnCondition) {
    bool outer = false, inner = false;
    QTimer::singleShot(10, [&] {
        EXPECT_TRUE(WaitUntil([&] { return inner; }, 10000));
        outer = true;
    });
    QTimer::singleShot(40, [&] { inner = true; });
    EXPECT_TRUE(WaitUntil([&] { return outer; }, 10000));
}

TEST_F(WaitTest, DelayProcessesEventsAndPauseDoesNot) {
    int fired = 0;
    QTimer::singleShot(5, [&] { ++fired; });
    QElapsedTimer t;
    t.start();
    Delay(50);
    EXPECT_GT(t.elapsed(), 50);
    EXPECT_EQ(fired, 1);

    // This zero-ms timer is already due, so it would fire the moment events are processed; fired
    // staying 1 after Pause proves Pause processes no events, and Delay(0) then delivers it.
    QTimer::singleShot(0, [&] { ++fired; });
    t.restart();
    Pause(30);
    EXPECT_GE(t.elapsed(), 30);
    EXPECT_EQ(fired, 1);
    Delay(0);
    EXPECT_EQ(fired, 2);
}

} // namespace

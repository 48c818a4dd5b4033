/*
 * Tests TUdpControl, which runs one request-and-answer exchange at a time. Begin returns the
 * request's code and starts waiting. Datagram takes the answer, Timeout gives up, and End reports
 * whether an answer came. Answers go into per-channel slots chosen by the datagram's source port,
 * except the client address. A Begin made during a wait takes the code over from the outer
 * exchange.
 */
#include "client/vcom/udp_control.h"

#include <gtest/gtest.h>

using namespace vcom;

TEST(VcomUdpControl, RequestBytesAndCodes) {
    struct Case {
        TUdpRequest r;
        std::uint8_t active;
        QByteArray bytes;
        std::uint8_t code;
    };
    // Only SetTcpSeriell carries the active argument, as its second byte; the other requests
    // ignore it.
    const Case cases[] = {
        {TUdpRequest::TCPActive, 0, QByteArray("\x42", 1), 3},
        {TUdpRequest::SetTcpSeriell, 1, QByteArray("\x43\x01", 2), 7},
        {TUdpRequest::SetTcpSeriell, 0, QByteArray("\x43\x00", 2), 7},
        {TUdpRequest::ClientIP, 0, QByteArray("\x44\x01", 2), 8},
        {TUdpRequest::ConnectedIP, 0, QByteArray("\x44\xf0", 2), 9},
        {TUdpRequest::DriverParams, 0, QByteArray("\x54\x01", 2), 10},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RequestBytes(c.r, c.active), c.bytes);
        EXPECT_EQ(RequestCode(c.r), c.code);
    }
}

TEST(VcomUdpControl, TcpActiveAnswers) {
    // Answers are read as numbers. Empty or non-numeric text gives 0, the line end of "3\r\n" does
    // not stop the 3 being read, and 257 gives 1.
    const std::pair<const char*, int> cases[] = {{"1", 1},   {"0", 0},   {"", 0},
                                                 {"abc", 0}, {"257", 1}, {"3\r\n", 3}};
    for (const auto& [text, flag] : cases) {
        TUdpControl c;
        // Each case uses a fresh controller, so slot 1 starts at 0 and only this answer can set
        // it.
        const std::uint8_t code = c.Begin(TUdpRequest::TCPActive);
        c.Datagram(QByteArray(text), kUdpPortChannel1);
        EXPECT_FALSE(c.Waiting(code));
        EXPECT_TRUE(c.End());
        EXPECT_EQ(c.Slots(1).TCPActive, flag) << text;
    }
}

TEST(VcomUdpControl, AnswersStoredBySourcePort) {
    TUdpControl c;
    c.Begin(TUdpRequest::TCPActive);
    // Answer from channel 2's port while channel 1 waits: stored for 2, wait ends.
    c.Datagram("1", kUdpPortChannel2);
    EXPECT_TRUE(c.End());
    EXPECT_EQ(c.Slots(1).TCPActive, 0);
    EXPECT_EQ(c.Slots(2).TCPActive, 1);

    c.Begin(TUdpRequest::ConnectedIP);
    c.Datagram("10.1.1.9", 4444); // other port: nothing stored, still an answer
    EXPECT_TRUE(c.End());
    EXPECT_TRUE(c.Slots(1).ConnectedIP.isEmpty());

    c.Begin(TUdpRequest::ClientIP);
    c.Datagram("10.8.0.6", 4444); // client address: whatever the port
    EXPECT_TRUE(c.End());
    EXPECT_EQ(c.ClientIP(), "10.8.0.6");

    c.Begin(TUdpRequest::DriverParams);
    c.Datagram("Name: a,b,c,d\n", kUdpPortChannel1);
    EXPECT_TRUE(c.End());
    EXPECT_EQ(c.Slots(1).DriverParams, "Name: a,b,c,d\n");
}

TEST(VcomUdpControl, TimeoutKeepsSlots) {
    TUdpControl c;
    c.Begin(TUdpRequest::TCPActive);
    c.Datagram("1", kUdpPortChannel1);
    c.End();
    const std::uint8_t code = c.Begin(TUdpRequest::TCPActive);
    // Timeout ends the wait without an answer, so End returns false and the slot keeps the 1
    // stored by the first exchange.
    c.Timeout();
    EXPECT_FALSE(c.Waiting(code));
    EXPECT_FALSE(c.End());
    EXPECT_EQ(c.Slots(1).TCPActive, 1);
}

TEST(VcomUdpControl, StrayDatagramEndsWaitAndInnerExchangeTakesOver) {
    TUdpControl c;
    const std::uint8_t outer = c.Begin(TUdpRequest::DriverParams);
    // A release sent from inside the wait takes the code over.
    const std::uint8_t inner = c.Begin(TUdpRequest::SetTcpSeriell);
    c.Datagram("whatever", 9); // any datagram answers the inner one
    EXPECT_FALSE(c.Waiting(inner));
    EXPECT_TRUE(c.End());
    // The outer one finds the code idle: unanswered.
    EXPECT_FALSE(c.Waiting(outer));
    EXPECT_FALSE(c.End());
    EXPECT_TRUE(c.Slots(1).DriverParams.isEmpty());
}

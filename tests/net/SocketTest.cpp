#include "TavloCore/Clock.h"
#include "TavloCore/Crypto/ByteHelpers.h"
#include "TavloCore/net/IPv4.h"
#include "TavloCore/net/SocketError.h"
#include "TavloCore/net/SocketWait.h"
#include "TavloCore/net/TCPConnection.h"
#include "TavloCore/net/TCPListener.h"
#include "TavloCore/net/UDPSocket.h"
#include "support/DescriptorShortage.h"
#include "support/ErrorOf.h"
#include "support/Loopback.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <optional>
#include <thread>

namespace tavlo {
namespace {

using test::errorOf;
using test::loopback;

// Loose upper bounds only: these machines are shared, so nothing here asserts tight timings.
constexpr double generous = 3.0;

TEST(TCPConnection, ReadExactOfNothingNeverTouchesTheSocket) {
    auto [a, b] = test::connectedPair();
    a->close();
    EXPECT_TRUE(a->readExact(0, 1, 1).empty());
}

TEST(TCPConnection, FirstByteDeadlineThenTotalDeadline) {
    auto [a, b] = test::connectedPair();
    double start = monotonicNow();
    EXPECT_EQ(errorOf<SocketError>([&, &a = a] { a->readExact(4, 0.2, 10); }), SocketError::timedOut());
    double waited = monotonicNow() - start;
    EXPECT_GE(waited, 0.2);
    EXPECT_LT(waited, generous);

    // The first byte comes in time; the rest may take up to the total time-out, however short the first.
    auto writer = std::async(std::launch::async, [&, &b = b] {
        b->writeAll(Bytes{1}, 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        b->writeAll(Bytes{2, 3, 4}, 1);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(a->readExact(4, 0.1, 5), (Bytes{1, 2, 3, 4}));
    writer.get();

    // Once the first bytes are in, the rest must come within the total time-out.
    b->writeAll(Bytes{9}, 1);
    EXPECT_EQ(errorOf<SocketError>([&, &a = a] { a->readExact(2, 5, 0.2); }), SocketError::timedOut());
}

// A reader that knows where its message ends asks for it and for room beyond: it gets at least what
// it asked for, never more than its room, and whatever stays in the socket is read next.
TEST(TCPConnection, ReadAtLeastTakesWhatHasComeWithinItsRoomAndLeavesTheRest) {
    struct Case {
        size_t written, least, room;
    };
    const Case cases[] = {{10, 4, 8}, {10, 10, 16}, {3, 3, 3}, {40'000, 1, 30'000}, {5, 0, 5}};
    for (const Case& c : cases) {
        auto [a, b] = test::connectedPair();
        const Bytes data = randomBytes(c.written);
        b->writeAll(data, 5);
        Bytes into(c.room);
        const size_t got = a->readAtLeast(std::span(into), c.least, 5, 5);
        EXPECT_GE(got, c.least) << c.written << " written";
        EXPECT_LE(got, c.room) << c.written << " written";
        EXPECT_EQ(Bytes(into.begin(), into.begin() + long(got)),
                  Bytes(data.begin(), data.begin() + long(got)));
        EXPECT_EQ(a->readExact(c.written - got, 5, 5), Bytes(data.begin() + long(got), data.end()));
    }
    // What is not there yet is waited for within the usual time-outs.
    auto [a, b] = test::connectedPair();
    Bytes into(8);
    b->writeAll(Bytes{1}, 1);
    EXPECT_EQ(errorOf<SocketError>([&, &a = a] { a->readAtLeast(std::span(into), 2, 5, 0.2); }),
              SocketError::timedOut());
}

TEST(TCPConnection, PeerClosingMidMessageIsClosedNotTimedOut) {
    auto [a, b] = test::connectedPair();
    b->writeAll(Bytes{1, 2}, 1);
    b->close();
    EXPECT_EQ(errorOf<SocketError>([&, &a = a] { a->readExact(4, 5, 5); }), SocketError::closed());
}

TEST(TCPConnection, CloseOrShutdownFromAnotherThreadEndsABlockedRead) {
    for (bool useClose : {true, false}) {
        auto [a, b] = test::connectedPair();
        auto reader = std::async(std::launch::async, [&, &a = a] {
            return errorOf<SocketError>([&] { a->readExact(1, 60, 60); });
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        double start = monotonicNow();
        useClose ? a->close() : a->shutdown();
        ASSERT_EQ(reader.wait_for(std::chrono::duration<double>(generous)), std::future_status::ready);
        SocketError error = reader.get();
        EXPECT_TRUE(error == SocketError::closed() || error.kind == SocketError::Kind::failed) << useClose;
        EXPECT_LT(monotonicNow() - start, generous);
        // Afterwards every operation on a closed connection reports closed.
        if (useClose) {
            EXPECT_EQ(errorOf<SocketError>([&, &a = a] { a->writeAll(Bytes{1}, 1); }), SocketError::closed());
            EXPECT_EQ(errorOf<SocketError>([&, &a = a] { a->waitFor(POLLIN, monotonicNow() + 1); }),
                      SocketError::closed());
            a->close(); // a second close does nothing
            a->shutdown();
            a->setSendBuffer(1 << 16);
        }
    }
}

// A connection closed while another thread reads must never hand that reader a newer socket that got
// the same descriptor number.
TEST(TCPConnection, ClosedDescriptorIsNeverConfusedWithANewOne) {
    for (int round = 0; round < 20; ++round) {
        auto [a, b] = test::connectedPair();
        auto reader = std::async(std::launch::async, [&, &a = a] {
            return errorOf<SocketError>([&] { a->readExact(8, 30, 30); });
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        a->close();
        // New sockets right away, which would take the old number if it were already free.
        auto [c, d] = test::connectedPair();
        d->writeAll(ascii("12345678"), 1);
        EXPECT_EQ(reader.get(), SocketError::closed());
        EXPECT_EQ(c->readExact(8, 5, 5), ascii("12345678"));
    }
}

TEST(TCPConnection, ConnectRefusedCarriesTheErrno) {
    uint16_t port;
    {
        TCPListener listener(0);
        port = listener.port();
    }
    EXPECT_EQ(errorOf<SocketError>([&] { TCPConnection::connect(loopback, port, 2); }),
              SocketError::failed(ECONNREFUSED));
}

TEST(TCPConnection, ConnectToAPeerThatNeverAnswersTimesOut) {
    // A listener whose queue is full drops further connection requests unanswered: a silent peer that
    // stays on loopback.
    TCPListener listener(0);
    std::vector<std::unique_ptr<TCPConnection>> filling;
    SocketError error = SocketError::closed();
    for (int i = 0; i < 64 && error != SocketError::timedOut(); ++i) {
        try {
            filling.push_back(TCPConnection::connect(loopback, listener.port(), 0.3));
        } catch (const Error<SocketError>& e) {
            error = e.value;
        }
    }
    EXPECT_EQ(error, SocketError::timedOut());
}

TEST(TCPConnection, WriteAllDeliversEveryByteToASlowReader) {
    auto [a, b] = test::connectedPair();
    a->setSendBuffer(16 * 1024);
    Bytes data = randomBytes(1024 * 1024);
    auto reader = std::async(std::launch::async, [&, &b = b] {
        Bytes got;
        while (got.size() < data.size()) {
            Bytes chunk = b->readExact(std::min<size_t>(100'000, data.size() - got.size()), 5, 5);
            append(got, chunk);
        }
        return got;
    });
    a->writeAll(data, 30);
    EXPECT_TRUE(reader.get() == data);
}

TEST(TCPConnection, WriteAllDeadlineIsFixedDespiteProgress) {
    auto [a, b] = test::connectedPair();
    a->setSendBuffer(16 * 1024);
    std::atomic<bool> done{false};
    // The peer keeps reading a little, so writes keep making progress, but far too slowly.
    std::thread trickle([&, &b = b] {
        while (!done) {
            try {
                b->readExact(4096, 0.05, 1);
            } catch (const Error<SocketError>&) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    });
    double start = monotonicNow();
    EXPECT_EQ(errorOf<SocketError>([&, &a = a] { a->writeAll(Bytes(64 * 1024 * 1024), 0.5); }),
              SocketError::timedOut());
    EXPECT_LT(monotonicNow() - start, generous);
    done = true;
    trickle.join();
}

TEST(TCPConnection, WritingToAClosedPeerFailsWithoutASignal) {
    auto [a, b] = test::connectedPair();
    b->close();
    // The first writes may still be accepted; soon the reset makes them fail (EPIPE), never SIGPIPE.
    SocketError error = errorOf<SocketError>([&, &a = a] {
        for (int i = 0; i < 1000; ++i) {
            a->writeAll(Bytes(1024), 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    EXPECT_EQ(error.kind, SocketError::Kind::failed);
}

TEST(TCPListener, ReportsItsPortAndRefusesAPortInUse) {
    TCPListener listener(0);
    EXPECT_NE(listener.port(), 0);
    EXPECT_EQ(errorOf<SocketError>([&] { TCPListener second(listener.port()); }),
              SocketError::failed(EADDRINUSE));
}

TEST(TCPListener, AcceptTimesOutWithNothingAndGivesThePeer) {
    TCPListener listener(0);
    EXPECT_EQ(listener.accept(0.05), nullptr);
    auto client = TCPConnection::connect(loopback, listener.port(), 2);
    auto accepted = listener.accept(2);
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(accepted->peer(), loopback);
    EXPECT_EQ(client->peer(), loopback);
    listener.close();
    EXPECT_EQ(errorOf<SocketError>([&] { listener.accept(0.01); }), SocketError::closed());
}

TEST(TCPListener, OutOfDescriptorsWaitsOutTheTimeoutAndKeepsTheConnection) {
    TCPListener listener(0);
    auto client = TCPConnection::connect(loopback, listener.port(), 2);
    ASSERT_TRUE(pollOnce(listener.descriptor(), POLLIN, 2));

    std::optional<test::DescriptorShortage> shortage(std::in_place);
    const auto start = std::chrono::steady_clock::now();
    auto refused = listener.accept(0.3);
    const std::chrono::duration<double> waited = std::chrono::steady_clock::now() - start;
    shortage.reset();

    // Returning at once would have the accept loop spin on the readable socket.
    EXPECT_EQ(refused, nullptr);
    EXPECT_GE(waited.count(), 0.25);
    auto accepted = listener.accept(2);
    ASSERT_NE(accepted, nullptr);
    EXPECT_EQ(accepted->peer(), loopback);
}

TEST(UDPSocket, SendsAndReceivesWithTheSendersAddress) {
    UDPSocket receiver(0, false, false);
    UDPSocket sender(0, false, false);
    sender.send(ascii("hello"), loopback, receiver.port());
    auto datagram = receiver.receive(2);
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->bytes, ascii("hello"));
    EXPECT_EQ(datagram->ip, loopback);
    EXPECT_EQ(datagram->port, sender.port());

    // Longer datagrams are cut to the receive buffer.
    sender.send(Bytes(300, 7), loopback, receiver.port());
    datagram = receiver.receive(2);
    ASSERT_TRUE(datagram);
    EXPECT_EQ(datagram->bytes, Bytes(256, 7));

    EXPECT_FALSE(receiver.receive(0.05));
}

TEST(UDPSocket, OutgoingOnlyHasNoPortAndPortsInUseAreRefused) {
    UDPSocket outgoing(0, true, true);
    EXPECT_EQ(outgoing.port(), 0);
    UDPSocket bound(0, false, false);
    EXPECT_EQ(errorOf<SocketError>([&] { UDPSocket second(bound.port(), false, false); }),
              SocketError::failed(EADDRINUSE));
}

TEST(UDPSocket, CloseFromAnotherThreadEndsAReceive) {
    UDPSocket socket(0, false, false);
    auto receiver =
        std::async(std::launch::async, [&] { return errorOf<SocketError>([&] { socket.receive(30); }); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    socket.close();
    ASSERT_EQ(receiver.wait_for(std::chrono::duration<double>(generous)), std::future_status::ready);
    EXPECT_EQ(receiver.get(), SocketError::closed());
    socket.send(Bytes{1}, loopback, 9); // does nothing once closed
    EXPECT_EQ(errorOf<SocketError>([&] { socket.receive(0); }), SocketError::closed());
}

TEST(IPv4, TextAndNumbers) {
    EXPECT_EQ(ipv4("192.168.1.20"), 0xC0A80114u);
    EXPECT_EQ(ipv4("0.0.0.0"), 0u);
    EXPECT_EQ(ipv4("255.255.255.255"), 0xFFFFFFFFu);
    for (const char* bad : {"192.168.1", "", "localhost", "1.2.3.4.5", "256.1.1.1", "1.2.3.4 ", "01.2.3.4"})
        EXPECT_EQ(ipv4(bad), std::nullopt) << bad;
    EXPECT_EQ(ipv4(std::string_view("1.2.3.4\0junk", 12)), std::nullopt);
    EXPECT_EQ(ipv4Text(0xC0A80114u), "192.168.1.20");
    EXPECT_EQ(ipv4Text(0x0A000001u), "10.0.0.1");
    EXPECT_EQ(ipv4Text(0), "0.0.0.0");
}

} // namespace
} // namespace tavlo

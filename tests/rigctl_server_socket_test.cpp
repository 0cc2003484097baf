// The server against clients that only Unix sockets can play: one that never reads, with a
// small receive buffer, and one that reads each answer with a single bounded recv.
#include "net/RigctlServer.h"
#include "support/RigctlServerFixture.h"

#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>
#include <vector>

namespace {

using net::RigctlServer;

TEST_F(ServerTest, DropsAClientThatLeavesItsAnswersUnread) {
    // A client that sends and never reads, with a small receive buffer of its own.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    const int small = 4096;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.ServerPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
    auto other = Client();
    ASSERT_TRUE(QTest::qWaitFor([&] { return server.ClientCount() == 2; }, 3000));

    const QByteArray line = "f" + QByteArray(1000, ' ') + '\n';
    qint64 sent = 0;
    const bool dropped = QTest::qWaitFor(
        [&] {
            const ssize_t n = ::send(fd, line.constData(), line.size(), MSG_NOSIGNAL);
            if (n > 0)
                sent += n;
            return server.ClientCount() == 1;
        },
        10000);
    ::close(fd);
    EXPECT_TRUE(dropped);
    // Dropped once about the limit was left unread, not long after.
    EXPECT_LT(sent, 8 * RigctlServer::kMaxUnread);
    other->write("f\n");
    EXPECT_EQ(Lines(*other, 1), QByteArray("echo:f\n"));
}

// gpredict's client sends each command in one write and reads the answer with a single
// recv of at most 127 bytes: the answer must arrive whole.
TEST_F(ServerWithProtocol, EachAnswerArrivesInOneRead) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(server.ServerPort());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    const std::vector<std::pair<QByteArray, QByteArray>> exchange = {
        {"\\chk_vfo\n", "0\n"},
        {"F  145512500\n", "RPRT 0\n"},
        {"f\n", "145512500\n"},
        {"m\n", "FM\n15000\n"},
        {"s\n", "0\nVFOA\n"},
        {"\\get_lock_mode\n", "0\nRPRT 0\n"},
        {"+f\n", "get_freq:\nFrequency: 145512500\nRPRT 0\n"},
        {"\x8b\n", "RPRT -11\n"},
    };
    for (const auto& [command, answer] : exchange) {
        ASSERT_EQ(::send(fd, command.constData(), command.size(), MSG_NOSIGNAL), command.size());
        char buffer[127];
        ssize_t got = -1;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                return got != -1;
            },
            3000))
            << command.toStdString();
        EXPECT_EQ(QByteArray(buffer, got), answer) << command.toStdString();
    }
    ::close(fd);
}

} // namespace

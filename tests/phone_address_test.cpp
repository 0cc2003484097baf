#include "app/QrCode.h"
#include "platform/AnnouncedName.h"
#include "web/PageAddresses.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

// Where a phone is sent: the addresses of the computer that the page's listener covers, and
// the name it announces; and the QR code that carries one of them.
namespace {

QList<QHostAddress> Addresses(std::initializer_list<const char*> texts) {
    QList<QHostAddress> list;
    for (const char* text : texts)
        list << QHostAddress(QLatin1String(text));
    return list;
}

const QList<QHostAddress> kInterfaces = Addresses(
    {"127.0.0.1", "::1", "192.0.2.7", "fe80::1", "2001:db8::7", "198.51.100.3", "192.0.2.7"});

struct UrlCase {
    const char* name;
    QHostAddress listening;
    QList<QHostAddress> interfaces;
    QString announced;
    QStringList expected;
};

TEST(PhoneUrls, NameWhatAPhoneCanOpen) {
    const UrlCase cases[] = {
        // IPv4 first, once each; never loopback nor link-local, never the address for all.
        {"all",
         QHostAddress::Any,
         kInterfaces,
         QString(),
         {"http://192.0.2.7:8080/", "http://198.51.100.3:8080/", "http://[2001:db8::7]:8080/"}},
        {"all of IPv4",
         QHostAddress::AnyIPv4,
         kInterfaces,
         QStringLiteral("shack.local"),
         {"http://192.0.2.7:8080/", "http://198.51.100.3:8080/", "http://shack.local:8080/"}},
        {"all of IPv6", QHostAddress::AnyIPv6, kInterfaces, QString(), {"http://[2001:db8::7]:8080/"}},
        {"one address", QHostAddress(QStringLiteral("198.51.100.3")), kInterfaces, QString(),
         {"http://198.51.100.3:8080/"}},
        {"loopback", QHostAddress::LocalHost, kInterfaces, QString(), {"http://127.0.0.1:8080/"}},
        // No network at all: still an address, the only one that works then.
        {"no network", QHostAddress::AnyIPv4, Addresses({"127.0.0.1", "::1"}), QString(),
         {"http://127.0.0.1:8080/"}},
    };
    for (const UrlCase& c : cases) {
        EXPECT_EQ(web::PhoneUrls(c.listening, 8080, false, c.interfaces, c.announced), c.expected)
            << c.name;
    }
    EXPECT_EQ(web::PhoneUrls(QHostAddress::AnyIPv4, 443, true, Addresses({"192.0.2.7"}), QString()),
              QStringList{QStringLiteral("https://192.0.2.7:443/")});
}

// Avahi's own socket, as a stand-in that answers one line to one question.
class FakeAvahi {
public:
    explicit FakeAvahi(std::string reply) : mReply(std::move(reply)) {
        mPath = mFolder.filePath(QStringLiteral("socket"));
        mListener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        const QByteArray path = mPath.toLocal8Bit();
        std::memcpy(where.sun_path, path.constData(), static_cast<size_t>(path.size()));
        EXPECT_EQ(::bind(mListener, reinterpret_cast<sockaddr*>(&where), sizeof(where)), 0);
        EXPECT_EQ(::listen(mListener, 1), 0);
        mThread = std::thread([this] {
            const int client = ::accept(mListener, nullptr, nullptr);
            if (client < 0)
                return;
            char buffer[256] = {};
            std::string question;
            while (question.find('\n') == std::string::npos) {
                const ssize_t got = ::read(client, buffer, sizeof(buffer));
                if (got <= 0)
                    break;
                question.append(buffer, static_cast<size_t>(got));
            }
            mQuestion = question;
            if (!mReply.empty())
                (void)!::write(client, mReply.data(), mReply.size());
            ::close(client);
        });
    }
    ~FakeAvahi() {
        ::shutdown(mListener, SHUT_RDWR);
        if (mThread.joinable())
            mThread.join();
        ::close(mListener);
    }
    QString Path() const { return mPath; }
    std::string Question() {
        if (mThread.joinable())
            mThread.join();
        return mQuestion;
    }

private:
    QTemporaryDir mFolder;
    QString mPath;
    std::string mReply;
    std::string mQuestion;
    int mListener = -1;
    std::thread mThread;
};

TEST(AnnouncedName, IsWhatAvahiSaysForTheAddress) {
    {
        FakeAvahi avahi("+ 2 0 Shack-2.local\n");
        EXPECT_EQ(AnnouncedName(QStringLiteral("192.0.2.7"), avahi.Path()),
                  QStringLiteral("shack-2.local"));
        EXPECT_EQ(avahi.Question(), "RESOLVE-ADDRESS 192.0.2.7\n");
    }
    // Not known to avahi, an answer that is no plain local name, or none at all: no name.
    for (const char* reply : {"-15 Timeout reached\n", "+ 2 0 shack.example.org\n",
                              "+ 2 0 sh<a>ck.local\n", "+ 2 0\n", ""}) {
        FakeAvahi avahi(reply);
        EXPECT_TRUE(AnnouncedName(QStringLiteral("192.0.2.7"), avahi.Path()).isEmpty()) << reply;
    }
    QTemporaryDir nothing;
    EXPECT_TRUE(AnnouncedName(QStringLiteral("192.0.2.7"), nothing.filePath(QStringLiteral("socket")))
                    .isEmpty());
}

// Half blocks, two rows of modules a line, black on white, with the quiet zone.
TEST(QrCodeText, DrawsTwoRowsALineWithTheQuietZone) {
    const QrCode code = QrCode::Encode("http://192.0.2.7:8080/anmelden#23456789abcdefghijkmnpqrstuvwxyz");
    ASSERT_FALSE(code.IsEmpty());
    const int side = code.Size() + 2 * QrCode::kQuietZone;
    const QStringList lines = code.TerminalText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), (side + 1) / 2);
    QString drawn;
    for (const QString& line : lines) {
        ASSERT_TRUE(line.startsWith(QStringLiteral("\x1b[30;47m")) && line.endsWith(QStringLiteral("\x1b[0m")));
        drawn = line.mid(8, line.size() - 8 - 4);
        EXPECT_EQ(drawn.size(), side);
    }
    // Two lines of quiet zone; then the finder pattern's corner, dark in rows 0 and 1, a
    // full block, and its second column, dark in row 0 only, an upper half.
    EXPECT_EQ(lines[0].mid(8, side), QString(side, QLatin1Char(' ')));
    EXPECT_EQ(lines[1].mid(8, side), QString(side, QLatin1Char(' ')));
    EXPECT_EQ(lines[2].at(8 + QrCode::kQuietZone), QChar(0x2588));
    EXPECT_EQ(lines[2].at(8 + QrCode::kQuietZone + 1), QChar(0x2580));
    EXPECT_TRUE(QrCode::Encode(QByteArray()).IsEmpty());
    EXPECT_TRUE(QrCode::Encode(QByteArray(8000, 'x')).IsEmpty());
}

} // namespace

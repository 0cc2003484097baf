/*
 * Asks the avahi daemon over its Unix socket which name it announces for an address. One request
 * line goes out, the reply is collected up to its newline, and its fourth word is taken as the
 * name once it has the form of a plain ".local" name. Every failure on the way gives an empty
 * string, so a caller cannot tell a daemon that is not running from an address it does not know.
 */
#include "platform/AnnouncedName.h"

#include <QByteArray>
#include <QList>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr char kAvahiSocket[] = "/run/avahi-daemon/socket";
constexpr int kWaitMs = 1000;
constexpr qsizetype kMaxReply = 512;

class Descriptor {
public:
    explicit Descriptor(int fd) : mFd(fd) {}
    ~Descriptor() {
        if (mFd >= 0)
            ::close(mFd);
    }
    // A copy would close the same descriptor number a second time.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return mFd; }

private:
    int mFd;
};

// Host names as avahi gives them: labels of letters, digits and hyphens ending in ".local".
bool PlainLocalName(const QByteArray& name) {
    // ".local" alone is 6 characters, so at least one more must stand before it.
    if (!name.endsWith(".local") || name.size() <= 6 || name.size() > 253)
        return false;
    for (const char c : name) {
        const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!fits)
            return false;
    }
    return !name.startsWith('.') && !name.contains("..");
}

} // namespace

QString AnnouncedName(const QString& address, const QString& socketPath) {
    const QByteArray path = socketPath.isEmpty() ? QByteArray(kAvahiSocket) : socketPath.toLocal8Bit();
    sockaddr_un where{};
    // The path must be shorter than sun_path, so that a zero byte from the initialisation still
    // ends it.
    if (address.isEmpty() || path.size() >= static_cast<qsizetype>(sizeof(where.sun_path)))
        return QString();
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path, path.constData(), static_cast<size_t>(path.size()));
    const Descriptor fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (fd.get() < 0 ||
        ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&where), sizeof(where)) != 0)
        return QString();
    const QByteArray question = "RESOLVE-ADDRESS " + address.toLatin1() + '\n';
    // Without MSG_NOSIGNAL, a daemon that has hung up would end the program with SIGPIPE.
    if (::send(fd.get(), question.constData(), static_cast<size_t>(question.size()),
               MSG_NOSIGNAL) != question.size())
        return QString();
    // One line: "+ interface protocol name" when avahi knows the address, "-n reason" when not.
    QByteArray reply;
    while (!reply.contains('\n') && reply.size() < kMaxReply) {
        pollfd waiting{fd.get(), POLLIN, 0};
        if (::poll(&waiting, 1, kWaitMs) <= 0)
            return QString();
        char buffer[256];
        const ssize_t got = ::recv(fd.get(), buffer, sizeof(buffer), 0);
        if (got <= 0)
            return QString();
        reply.append(buffer, got);
    }
    // "+ 2 0 Shack.local" splits into four words and gives "shack.local"; a reply starting with
    // "-15" fails the test for "+".
    const QList<QByteArray> words = reply.left(reply.indexOf('\n')).simplified().split(' ');
    if (words.size() != 4 || words[0] != "+" || !PlainLocalName(words[3]))
        return QString();
    return QString::fromLatin1(words[3]).toLower();
}

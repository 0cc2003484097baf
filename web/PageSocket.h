#pragma once

#include "audio/ListenerQueue.h"
#include "net/SocketBounds.h"
#include "web/PageMessage.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

class QTcpSocket;
class QWebSocket;

namespace web {

// One page's WebSocket: what it may send, and what waits to be sent to it.
//
// In token mode its first message must prove the access; before that it gets nothing but
// the request for it. After that each message, text or binary alike, takes its share of an
// allowance of kBurst messages that refills by kRatePerSecond; a page that has none left is
// closed. A message is at most kMaxMessage bytes. What is sent to it, of whatever kind, may
// wait for it to read up to the bound it is given (pongs included, which Qt sends itself);
// past that it is closed.
//
// The audio it hears waits apart from that, in an audio::ListenerQueue: a frame is handed to
// the socket only while less than kAudioUnsent bytes wait there, so a page that does not read
// loses the oldest frames instead of piling them up, and is not closed for it.
class PageSocket : public QObject {
    Q_OBJECT
public:
    static constexpr int kMaxMessage = 4096;
    static constexpr int kBurst = 200;
    static constexpr int kRatePerSecond = 100;
    // A few frames of either format: enough to pass a burst at once, too little to add delay.
    static constexpr qint64 kAudioUnsent = 1024;

    // Decides on a page's access: empty when it may come in, else the reason it is closed
    // with.
    using Proof = std::function<QString(const QByteArray& access, const QString& peer)>;

    // Takes `socket` (a child of it from now on); `line` is the connection under it, whose
    // waiting bytes are watched. A page that is `proven` needs no proof.
    PageSocket(QWebSocket* socket, QTcpSocket* line, net::SocketBounds bounds, bool proven,
               Proof proof, QObject* parent = nullptr);
    ~PageSocket() override;

    // Lets a proven page in (Proven), or asks the page for its access.
    void Open();
    bool IsProven() const { return mProven; }
    QTcpSocket* Line() const { return mLine; }
    void Send(const QByteArray& message);
    void Close(int code, const QString& reason = QString());

    // The format the page hears the audio in; none while it does not listen.
    void SetAudioFormat(std::optional<audio::Format> format);
    std::optional<audio::Format> AudioFormat() const { return mAudioFormat; }
    // A frame for a page that listens, as one binary message in its format.
    void SendFrame(const audio::SharedFrame& frame);
    const audio::ListenerQueue& AudioQueue() const { return mAudio; }

signals:
    // The page may see the unit now.
    void Proven();
    void Command(const PageCommand& command);
    // Closed, by the page or `here` (its close then still on its way to the page); nothing
    // more comes from it, and nothing more is sent.
    void Gone(bool here);

private:
    void Receive(const QString& message);
    void ReceiveBinary();
    void Prove(const QString& message);
    bool Spend();
    void WatchOutput();
    void SendAudio();
    void Leave();

    QPointer<QWebSocket> mSocket;
    QPointer<QTcpSocket> mLine;
    net::SocketBounds mBounds;
    bool mProven;
    bool mGone = false;
    Proof mProof;
    double mAllowance = kBurst;
    QElapsedTimer mRefilled;
    std::optional<audio::Format> mAudioFormat;
    audio::ListenerQueue mAudio;
};

} // namespace web

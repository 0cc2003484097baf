#include "web/PageSocket.h"

#include <QTcpSocket>
#include <QWebSocket>

#include <algorithm>

namespace web {

PageSocket::PageSocket(QWebSocket* socket, QTcpSocket* line, net::SocketBounds bounds, bool proven,
                       Proof proof, QObject* parent)
    : QObject(parent), mSocket(socket), mLine(line), mBounds(bounds), mProven(proven),
      mProof(std::move(proof)) {
    socket->setParent(this);
    socket->setMaxAllowedIncomingFrameSize(kMaxMessage);
    socket->setMaxAllowedIncomingMessageSize(kMaxMessage);
    mRefilled.start();
    connect(socket, &QWebSocket::textMessageReceived, this, &PageSocket::Receive);
    connect(socket, &QWebSocket::binaryMessageReceived, this, &PageSocket::ReceiveBinary);
    connect(socket, &QWebSocket::disconnected, this, &PageSocket::Leave);
    connect(socket, &QWebSocket::bytesWritten, this, &PageSocket::SendAudio);
    // Qt answers pings itself, whether or not the client reads the pongs.
    if (line)
        connect(line, &QTcpSocket::readyRead, this, &PageSocket::WatchOutput);
}

PageSocket::~PageSocket() {
    if (mSocket) {
        mSocket->disconnect(this);
        mSocket->abort();
        delete mSocket;
    }
}

void PageSocket::Open() {
    if (mProven)
        emit Proven();
    else
        Send(LoginMessage());
}

void PageSocket::Receive(const QString& message) {
    if (!mProven) {
        Prove(message);
        return;
    }
    if (!Spend())
        return;
    PageCommand command;
    std::optional<qint64> messageId;
    if (!ParsePageCommand(message.toUtf8(), command, messageId)) {
        Send(AnswerMessage(messageId, kUngueltigeNachricht));
        return;
    }
    emit Command(command);
}

void PageSocket::ReceiveBinary() {
    if (!mProven)
        Close(QWebSocketProtocol::CloseCodePolicyViolated, kUngueltigeNachricht);
    else if (Spend())
        Send(AnswerMessage(std::nullopt, kUngueltigeNachricht));
}

// The first message of a page in token mode must be the access.
void PageSocket::Prove(const QString& message) {
    QByteArray access;
    if (!ParseAccessMessage(message.toUtf8(), access)) {
        Close(QWebSocketProtocol::CloseCodePolicyViolated, kUngueltigeNachricht);
        return;
    }
    const QString peer = mSocket ? mSocket->peerAddress().toString() : QString();
    const QString refused = mProof(access, peer);
    if (!refused.isEmpty()) {
        Close(QWebSocketProtocol::CloseCodePolicyViolated, refused);
        return;
    }
    mProven = true;
    emit Proven();
}

// Every message of a page, of whatever kind, takes its share of the page's allowance; a page
// that has none left is closed (false).
bool PageSocket::Spend() {
    mAllowance =
        std::min<double>(kBurst, mAllowance + mRefilled.restart() * kRatePerSecond / 1000.0);
    if (mAllowance < 1.0) {
        Close(QWebSocketProtocol::CloseCodePolicyViolated);
        return false;
    }
    mAllowance -= 1.0;
    return true;
}

void PageSocket::Send(const QByteArray& message) {
    if (!mSocket)
        return;
    mSocket->sendTextMessage(QString::fromUtf8(message));
    // A page that stops reading must not make us hold its messages without end.
    WatchOutput();
}

void PageSocket::SetAudioFormat(std::optional<audio::Format> format) {
    mAudioFormat = format;
    mAudio.Clear();
}

void PageSocket::SendFrame(const audio::SharedFrame& frame) {
    if (!mSocket || !mProven || !mAudioFormat || !frame || frame->Packet(*mAudioFormat).isEmpty())
        return;
    mAudio.Push(frame);
    SendAudio();
}

// What waits is handed on as the page reads: the socket's own buffer stays short, and the
// queue drops the oldest.
void PageSocket::SendAudio() {
    while (mSocket && mAudioFormat && !mAudio.Empty() && mSocket->bytesToWrite() < kAudioUnsent) {
        const audio::SharedFrame frame = mAudio.Pop();
        mSocket->sendBinaryMessage(frame->Packet(*mAudioFormat));
        WatchOutput();
    }
}

void PageSocket::WatchOutput() {
    if (mSocket && mBounds.Exceeded(mSocket->bytesToWrite()))
        Close(QWebSocketProtocol::CloseCodePolicyViolated);
}

void PageSocket::Close(int code, const QString& reason) {
    if (mGone)
        return;
    mGone = true;
    if (QWebSocket* socket = mSocket) {
        mSocket = nullptr;
        socket->disconnect(this);
        socket->close(static_cast<QWebSocketProtocol::CloseCode>(code), reason);
        socket->deleteLater();
    }
    emit Gone(true);
}

void PageSocket::Leave() {
    if (mGone)
        return;
    mGone = true;
    if (mSocket)
        mSocket->deleteLater();
    mSocket = nullptr;
    emit Gone(false);
}

} // namespace web

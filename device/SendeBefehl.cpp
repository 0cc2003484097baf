/*
 * Runs one command and its reply over the serial port, blocking the caller. After the command is
 * written, an inner loop waits for characters and feeds them to a ReplyLine, while the outer loop
 * passes each line to CaptureStep and tests it for the closing word. Failures that break out of
 * the inner loop still reach the closing steps at the end; a silent board or a stop request
 * returns directly and skips them.
 */
#include "device/SendeBefehl.h"

#include "device/CharacterWait.h"
#include "device/ReplyCapture.h"
#include "device/ReplyLine.h"
#include "device/TransactionView.h"
#include "platform/StopRequests.h"
#include "platform/TComPort.h"

#include <QElapsedTimer>

namespace {

constexpr quint8 kLampRx = 1;
constexpr quint8 kLampTx = 2;
// Ten bits a character on the line: start, eight data bits, stop.
constexpr qint64 kBitsPerCharacter = 10;

} // namespace

int ReplyTimeBoundMs(const TComPort& port) {
    int rate = port.BaudRate() == TBaudRate::brCustom ? port.CustomBaudRate()
                                                      : BaudRateValue(port.BaudRate());
    if (rate <= 0)
        rate = 9600;
    // At 9600 baud: 4096 * 10 * 1000 / 9600 = 4266 ms, plus 2000 gives 6266 ms.
    return kReplyTimeBaseMs +
           static_cast<int>(kReplyTimeBytes * kBitsPerCharacter * 1000 / rate);
}

bool SendeBefehl(TComPort& port, TransactionView& view, const QString& command,
                 const QString& selector, QString& capture, const ExchangeBounds& bounds,
                 TransactionOutcome* outcome) {
    TransactionOutcome ignored = TransactionOutcome::Ok;
    TransactionOutcome& ended = outcome ? *outcome : ignored;
    if (!port.Connected()) {
        ended = TransactionOutcome::NotConnected;
        view.ShowTransactionMessage(kMeldungNichtConnected);
        return false;
    }
    // The program is ending: nothing more is sent, so the handler that runs comes to its end.
    if (StopRequests::Requested()) {
        ended = TransactionOutcome::Abandoned;
        return false;
    }
    ended = TransactionOutcome::Ok;
    view.SetzeLed(kLampTx, true);
    const QString cmd = UpperAscii(command);
    const QString sel = UpperAscii(selector);
    bool result = false;
    capture.clear();
    bool done = false;

    // Must come before the write: input left from an earlier exchange would otherwise be taken for
    // this reply.
    port.ClearBuffer(true, true);
    port.WriteStr(cmd + QLatin1Char('\r'));

    const int replyMs = bounds.replyMs > 0 ? bounds.replyMs : ReplyTimeBoundMs(port);
    QElapsedTimer replying;
    int lines = 0;
    int bytes = 0;
    // The clock is invalid until the first character, so the time bound can't strike before the
    // reply begins. The limits themselves are allowed: with 256 lines, the 257th fails.
    const auto pastBounds = [&] {
        return lines > bounds.lines || bytes > bounds.bytes ||
               (replying.isValid() && replying.hasExpired(replyMs));
    };
    const std::function<void()> pause = [&port] { port.WaitForInput(kPollPauseMs); };
    // A board that drips characters slowly is cut off by the time bound inside the wait too.
    const std::function<bool()> giveUp = [&] {
        return StopRequests::Requested() || (replying.isValid() && replying.hasExpired(replyMs));
    };
    ReplyLine line;
    while (!done) {
        view.SetzeLed(kLampRx, true);
        line.Clear();
        bool lineEnded = false;
        for (;;) {
            if (!WaitForCharacter(port, bounds.pollsPerCharacter, pause, giveUp)) {
                if (StopRequests::Requested()) {
                    ended = TransactionOutcome::Abandoned;
                    return false;
                }
                // A failed wait has three causes, told apart in this order: stop request, pauses
                // used up, time bound passed. Silent can therefore also come in the middle of a
                // reply, and the capture then keeps the lines already taken.
                if (!replying.isValid() || !replying.hasExpired(replyMs)) {
                    ended = TransactionOutcome::Silent;
                    return false;
                } // lamps stay lit and panel 1 keeps its text: nothing answered
                ended = TransactionOutcome::Endless;
                break;
            }
            // Needed besides giveUp, which isn't asked when a character is already waiting; a
            // steady stream would otherwise hide the stop request.
            if (StopRequests::Requested()) {
                ended = TransactionOutcome::Abandoned;
                return false;
            }
            QString character;
            if (port.ReadStr(character, 1) != 1) {
                ended = TransactionOutcome::ReadFailed;
                break;
            }
            if (!replying.isValid())
                replying.start();
            ++bytes;
            const ReplyLine::Step step = line.Add(character.at(0));
            if (step == ReplyLine::Step::Ended)
                ++lines;
            // Tested before the line end counts, so even a closing "OK" that goes past a bound
            // fails as Endless.
            if (pastBounds()) {
                ended = TransactionOutcome::Endless;
                break;
            }
            if (step == ReplyLine::Step::Ended) {
                lineEnded = true;
                break;
            }
            if (step == ReplyLine::Step::TooLong) {
                ended = TransactionOutcome::TooLong;
                view.ShowTransactionMessage(kMeldungDatenstringUngueltig);
                break;
            }
        }
        view.SetzeLed(kLampRx, false);

        // What an endless reply brought is of no use: the capture stays as small as it is.
        if (ended == TransactionOutcome::Endless) {
            capture.clear();
            break;
        }
        // Runs before the closing test, so "ALLES" and "L" captures include the "OK" or "ERROR"
        // line. After a failed read it gets the partial line, after a too-long one an empty text.
        CaptureStep(cmd, sel, line.Text(), capture);

        // An unfinished line ends the exchange with the outcome set in the inner loop; a finished
        // line other than the two closing words goes round again.
        if (!lineEnded) {
            done = true;
        } else if (line.Text() == QLatin1String("OK")) {
            result = true;
            done = true;
        } else if (line.Text() == QLatin1String("ERROR")) {
            ended = TransactionOutcome::Rejected;
            done = true;
        }
    }

    if (result)
        ended = TransactionOutcome::Ok;
    port.ClearBuffer(true, true);
    view.SetStatusPanel1(result ? QStringLiteral("OK") : QStringLiteral("ERR"));
    view.SetzeLed(kLampTx, false);
    return result;
}

#include "device/SendeBefehl.h"

#include "device/CharacterWait.h"
#include "device/ReplyCapture.h"
#include "device/ReplyLine.h"
#include "device/TransactionView.h"
#include "platform/TComPort.h"

namespace {

constexpr quint8 kLampRx = 1;
constexpr quint8 kLampTx = 2;

} // namespace

bool SendeBefehl(TComPort& port, TransactionView& view, const QString& command,
                 const QString& selector, QString& capture, int pollsPerCharacter,
                 TransactionOutcome* outcome) {
    TransactionOutcome ignored = TransactionOutcome::Ok;
    TransactionOutcome& ended = outcome ? *outcome : ignored;
    if (!port.Connected()) {
        ended = TransactionOutcome::NotConnected;
        view.ShowTransactionMessage(kMeldungNichtConnected);
        return false;
    }
    view.SetzeLed(kLampTx, true);
    const QString cmd = UpperAscii(command);
    const QString sel = UpperAscii(selector);
    bool result = false;
    capture.clear();
    bool done = false;

    port.ClearBuffer(true, true);
    port.WriteStr(cmd + QLatin1Char('\r'));

    const std::function<void()> pause = [&port] { port.WaitForInput(kPollPauseMs); };
    ReplyLine line;
    while (!done) {
        view.SetzeLed(kLampRx, true);
        line.Clear();
        bool lineEnded = false;
        for (;;) {
            if (!WaitForCharacter(port, pollsPerCharacter, pause)) {
                ended = TransactionOutcome::Silent;
                return false;
            } // lamps stay lit and panel 1 keeps its text: nothing answered
            QString character;
            if (port.ReadStr(character, 1) != 1) {
                ended = TransactionOutcome::ReadFailed;
                break;
            }
            const ReplyLine::Step step = line.Add(character.at(0));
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

        CaptureStep(cmd, sel, line.Text(), capture);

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

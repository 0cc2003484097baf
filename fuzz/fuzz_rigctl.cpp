// Lines from a network client run through the rigctld protocol one after the other, against a
// station whose state comes from the first three bytes: busy or idle per line (byte 0, one bit
// for each of eight lines in turn), connected, a confirmed frequency, what a read-back finds
// and what the unit answers (byte 1), and the selected memory (byte 2).

#include "FuzzCheck.h"

#include "net/RigctlProtocol.h"
#include "tests/support/FakeStation.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <cstddef>
#include <cstdint>

namespace {

constexpr net::RigError kResults[] = {net::kRigOk, net::kRigTimeout, net::kRigRejected, net::kRigIo,
                                      net::kRigPowerOff};

// Checks what reaches the station: nothing while the window is busy, nothing that needs the
// unit with the port closed, and no value the window could not use.
class CheckingStation : public FakeStation {
public:
    net::RigError ReadFrequency() override {
        FUZZ_CHECK(!busy && connected);
        return FakeStation::ReadFrequency();
    }
    net::RigError SetFrequency(qint64 hz) override {
        FUZZ_CHECK(!busy && connected);
        FUZZ_CHECK(hz >= 144000000 && hz <= 146000000);
        return FakeStation::SetFrequency(hz);
    }
    bool SetStepHz(int hz) override {
        FUZZ_CHECK(!busy);
        FUZZ_CHECK(hz == 12500 || hz == 20000);
        return FakeStation::SetStepHz(hz);
    }
    net::RigError RecallMemory(int channel) override {
        FUZZ_CHECK(!busy && connected);
        FUZZ_CHECK(channel >= 1 && channel <= 10);
        return FakeStation::RecallMemory(channel);
    }
    net::RigError StoreMemory() override {
        FUZZ_CHECK(!busy && connected);
        FUZZ_CHECK(selected >= 1 && selected <= 10);
        return FakeStation::StoreMemory();
    }
};

bool IsBlankLine(QByteArrayView line) {
    if (line.endsWith('\r'))
        line.chop(1);
    for (const char c : line) {
        if (c != ' ' && c != '\t')
            return false;
    }
    return true;
}

bool StartsWithPrefix(QByteArrayView line) {
    qsizetype at = 0;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    return at < line.size() && QByteArrayView(";|,+").contains(line[at]);
}

// "RPRT n" with a whole n of at most zero.
bool IsReport(QByteArrayView text) {
    if (!text.startsWith(QByteArrayView("RPRT ")))
        return false;
    bool ok = false;
    const int code = text.sliced(5).toByteArray().toInt(&ok);
    return ok && code <= 0 && text.sliced(5) == QByteArrayView(QByteArray::number(code));
}

void CheckReply(QByteArrayView line, const net::RigctlReply& reply) {
    if (IsBlankLine(line)) {
        FUZZ_CHECK(reply.text.isEmpty());
        FUZZ_CHECK(!reply.close);
        return;
    }
    FUZZ_CHECK(reply.text.endsWith('\n'));
    for (const char c : reply.text)
        FUZZ_CHECK(c == '\n' || (c >= 0x20 && c <= 0x7e));

    const QList<QByteArray> lines = reply.text.chopped(1).split('\n');
    const QByteArray& last = lines.back();
    const qsizetype report = last.lastIndexOf("RPRT ");
    if (report < 0) {
        // A get's value lines, never an extended reply, and no report among them.
        FUZZ_CHECK(!StartsWithPrefix(line));
        for (const QByteArray& value : lines)
            FUZZ_CHECK(!value.startsWith("RPRT"));
    } else {
        FUZZ_CHECK(report == 0 || QByteArrayView(";|,").contains(last[report - 1]));
        FUZZ_CHECK(IsReport(QByteArrayView(last).sliced(report)));
        // A plain reply is the report alone, or a value followed by "RPRT 0" (the lock).
        if (!StartsWithPrefix(line))
            FUZZ_CHECK(report == 0 &&
                       (lines.size() == 1 || (lines.size() == 2 && last == "RPRT 0")));
    }
    if (reply.close)
        FUZZ_CHECK(reply.text.endsWith("RPRT 0\n"));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3)
        return 0;
    const uint8_t busyBits = data[0];
    CheckingStation station;
    station.connected = (data[1] & 0x01) != 0;
    if ((data[1] & 0x02) == 0)
        station.confirmed.reset();
    if ((data[1] & 0x04) == 0)
        station.readBack.reset();
    station.readResult = kResults[(data[1] >> 3) & 0x03];
    station.unitResult = kResults[(data[1] >> 5) & 0x03];
    station.selected = data[2] % 11;

    const QByteArrayView input(reinterpret_cast<const char*>(data + 3),
                               static_cast<qsizetype>(size - 3));
    net::RigctlProtocol rigctl(station);
    qsizetype start = 0;
    for (int index = 0; start < input.size(); ++index) {
        qsizetype end = input.indexOf('\n', start);
        if (end < 0)
            end = input.size();
        const QByteArrayView line = input.sliced(start, end - start);
        start = end + 1;

        station.busy = ((busyBits >> (index % 8)) & 1) != 0;
        const net::RigctlReply reply = rigctl.Answer(line);
        CheckReply(line, reply);
        if (reply.close)
            break;
    }
    return 0;
}

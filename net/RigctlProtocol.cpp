#include "net/RigctlProtocol.h"

#include "net/Station.h"

namespace net {

// Placeholder until the full protocol lands.
RigctlReply AnswerRigctl(QByteArrayView line, Station& station) {
    QByteArray l = line.toByteArray().trimmed();
    if (l == "f") {
        if (auto hz = station.ConfirmedFrequency())
            return {QByteArray::number(*hz) + '\n'};
        if (station.Busy())
            return {"RPRT -14\n"};
        const RigError e = station.ReadFrequency();
        if (e != kRigOk)
            return {"RPRT " + QByteArray::number(int(e)) + '\n'};
        if (auto hz = station.ConfirmedFrequency())
            return {QByteArray::number(*hz) + '\n'};
        return {"RPRT -8\n"};
    }
    if (l.startsWith("F ")) {
        if (station.Busy())
            return {"RPRT -14\n"};
        return {"RPRT " + QByteArray::number(int(station.SetFrequency(l.mid(2).toDouble()))) +
                '\n'};
    }
    if (l == "q")
        return {"RPRT 0\n", true};
    return {"RPRT -4\n"};
}

} // namespace net

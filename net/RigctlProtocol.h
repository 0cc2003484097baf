#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace net {

class Station;

struct RigctlReply {
    QByteArray text;
    bool close = false;
};

// Answers one command line (without its LF).
RigctlReply AnswerRigctl(QByteArrayView line, Station& station);

} // namespace net

// Bytes from the serial line run through the reply-line assembly and the capture step the way
// one command transaction runs them, for the command/selector pair named by the first byte.

#include "FuzzCheck.h"

#include "device/ReplyCapture.h"
#include "device/ReplyLine.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

struct Pair {
    const char* command;
    const char* selector;
};

// Written in lower case too, since the transaction upper-cases what the caller gives it.
constexpr Pair kPairs[] = {
    {"I", "V"}, {"I", "F"}, {"I", "ALLES"}, {"L", ""}, {"F144.0125", ""},
    {"i", "v"}, {"i", "f"}, {"i", "alles"}, {"l", ""}, {"f144.0125", ""},
};
constexpr size_t kPairCount = sizeof(kPairs) / sizeof(kPairs[0]);

bool HasLineBreak(const QString& text) {
    return text.contains(QLatin1Char('\r')) || text.contains(QLatin1Char('\n'));
}

void CheckUpperAscii(const QString& text) {
    const QString upper = UpperAscii(text);
    FUZZ_CHECK(upper.size() == text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        const char16_t expected = c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c;
        FUZZ_CHECK(upper.at(i).unicode() == expected);
    }
}

// The invariants of the "I"/"F" capture, made from the last line that began with "F:":
// up to six characters, a comma, the last character, and never a ".".
void CheckFrequencyCapture(const QString& capture, const QString& lastFLine) {
    if (lastFLine.isNull()) {
        FUZZ_CHECK(capture.isEmpty());
        return;
    }
    QString digits = lastFLine.mid(2);
    digits.remove(QLatin1Char('.'));
    FUZZ_CHECK(!capture.contains(QLatin1Char('.')));
    FUZZ_CHECK(capture.size() <= 8);
    if (digits.isEmpty()) {
        FUZZ_CHECK(capture == QLatin1String(","));
        return;
    }
    FUZZ_CHECK(capture.size() >= 2 && capture.at(capture.size() - 2) == QLatin1Char(','));
    FUZZ_CHECK(capture.back() == digits.back());
    FUZZ_CHECK(digits.startsWith(capture.first(capture.size() - 2)));
    if (!digits.contains(QLatin1Char(',')))
        FUZZ_CHECK(capture.count(QLatin1Char(',')) == 1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const Pair& pair = kPairs[data[0] % kPairCount];
    const QString reply = LineText(data + 1, size - 1);
    // One character per byte, and each comes back as its byte when written to the line.
    FUZZ_CHECK(reply.size() == static_cast<qsizetype>(size - 1));
    FUZZ_CHECK(EncodeWindows1252(reply) == QByteArrayView(reinterpret_cast<const char*>(data + 1),
                                                          static_cast<qsizetype>(size - 1)));

    const QString command = UpperAscii(QString::fromLatin1(pair.command));
    const QString selector = UpperAscii(QString::fromLatin1(pair.selector));
    FUZZ_CHECK(command == QString::fromLatin1(pair.command).toUpper());
    FUZZ_CHECK(selector == QString::fromLatin1(pair.selector).toUpper());
    CheckUpperAscii(reply);

    const bool identify = command == QLatin1String("I") && selector == QLatin1String("V");
    const bool frequency = command == QLatin1String("I") && selector == QLatin1String("F");
    const bool everyLine = (command == QLatin1String("I") && selector == QLatin1String("ALLES")) ||
                           command == QLatin1String("L");

    // A plain model of what the transaction should hand back.
    QString expectedCapture;
    QString lastFLine;
    QString shadow;

    QString capture = QStringLiteral("left over from the caller");
    capture.clear();
    ReplyLine line;
    bool result = false;
    bool done = false;
    qsizetype at = 0;
    while (!done && at < reply.size()) {
        line.Clear();
        shadow.clear();
        bool ended = false;
        bool complete = false;
        while (at < reply.size()) {
            const QChar c = reply.at(at++);
            const ReplyLine::Step step = line.Add(c);
            if (c != QLatin1Char('\r') && c != QLatin1Char('\n'))
                shadow += c;
            FUZZ_CHECK(!HasLineBreak(line.Text()));
            FUZZ_CHECK(line.Text().size() <= ReplyLine::kLineLimit);
            if (step == ReplyLine::Step::Ended) {
                FUZZ_CHECK(c == QLatin1Char('\n'));
                FUZZ_CHECK(line.Text() == shadow);
                ended = complete = true;
                break;
            }
            if (step == ReplyLine::Step::TooLong) {
                // The 256th stored character is the fault; the line is emptied.
                FUZZ_CHECK(shadow.size() == ReplyLine::kLineLimit + 1);
                FUZZ_CHECK(line.Text().isEmpty());
                shadow.clear();
                complete = true;
                break;
            }
            FUZZ_CHECK(line.Text() == shadow);
        }
        // Input running out mid-line is a failed wait: the exchange ends without a capture
        // step.
        if (!complete)
            break;

        CaptureStep(command, selector, line.Text(), capture);
        if (identify && line.Text().startsWith(QLatin1String("V:")))
            expectedCapture = line.Text().mid(2);
        if (frequency && line.Text().startsWith(QLatin1String("F:")))
            lastFLine = line.Text();
        if (everyLine)
            expectedCapture += line.Text() + QLatin1String("\n\r");

        if (!ended) {
            done = true;
        } else if (line.Text() == QLatin1String("OK")) {
            result = true;
            done = true;
        } else if (line.Text() == QLatin1String("ERROR")) {
            done = true;
        }
    }

    if (frequency)
        CheckFrequencyCapture(capture, lastFLine);
    else
        FUZZ_CHECK(capture == expectedCapture);
    if (result && everyLine)
        FUZZ_CHECK(capture.endsWith(QLatin1String("OK\n\r")));
    return 0;
}

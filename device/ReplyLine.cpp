/*
 * Builds a line from single characters, dropping CR and reporting LF or excess length.
 */
#include "device/ReplyLine.h"

ReplyLine::Step ReplyLine::Add(QChar c) {
    if (c == QLatin1Char('\n'))
        return Step::Ended;
    if (c == QLatin1Char('\r'))
        return Step::More;
    mText.append(c);
    // Exactly 255 characters still fit; the 256th empties the text.
    if (mText.size() > kLineLimit) {
        mText.clear();
        return Step::TooLong;
    }
    return Step::More;
}

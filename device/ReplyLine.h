#pragma once

#include <QString>

// Assembles one reply line from the board, character by character. CR and LF never reach
// the stored text; only LF ends a line, so "O", CR, "K", LF reads "OK".
class ReplyLine {
public:
    static constexpr int kLineLimit = 255;

    enum class Step { More, Ended, TooLong };

    // A too-long line is emptied, as it is of no use to anyone.
    Step Add(QChar c);
    void Clear() { mText.clear(); }
    const QString& Text() const { return mText; }

private:
    QString mText;
};

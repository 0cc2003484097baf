/*
 * Flattens the text to one line, stamps it and flushes it to standard error.
 */
#include "platform/LogLine.h"

#include <QDateTime>

#include <cstdio>

void LogLine(const QString& text) {
    QString line = text.trimmed();
    // The pair goes first, so "a\n\rb" gets one blank instead of two.
    line.replace(QLatin1String("\n\r"), QLatin1String(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    const QString stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    std::fprintf(stderr, "%s %s\n", qPrintable(stamp), line.toUtf8().constData());
    std::fflush(stderr);
}

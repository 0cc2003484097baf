/*
 * Tests only the last character, so an empty text becomes ".".
 */
#include "platform/ErrorText.h"

QString ErrorBoxText(const QString& text) {
    if (text.endsWith(QLatin1Char('.')))
        return text;
    return text + QLatin1Char('.');
}

#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

// Empties the list and fills it with the pieces of the text. The characters with codes 1 to
// 32 separate pieces and never form one; the delimiter separates as well, and between two
// delimiters, or before a leading or after a trailing one, it leaves an empty piece. A piece
// that begins with a double quote runs to its closing quote and may hold separators and
// delimiters; "" inside it stands for one quote. A delimiter that is itself a separator
// (CR) is just a separator. The list must exist.
void TeileText(QChar delimiter, const QString& text, QStringList* list);

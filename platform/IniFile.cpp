#include "platform/IniFile.h"

#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <utility>

EIniFile::EIniFile(const QString& message) : std::runtime_error(message.toStdString()) {}

namespace {

// The classic profile functions fill a buffer of 2048 characters, terminator included.
constexpr qsizetype kMaxValueLength = 2047;

// Blanks are spaces and tabs only, so that a Latin-1 no-break space in a value survives.
bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

QStringView trimBlanks(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

int digitValue(QChar c, int base) {
    const char16_t u = c.unicode();
    int digit = -1;
    if (u >= u'0' && u <= u'9')
        digit = u - u'0';
    else if (u >= u'a' && u <= u'f')
        digit = u - u'a' + 10;
    else if (u >= u'A' && u <= u'F')
        digit = u - u'A' + 10;
    return digit < base ? digit : -1;
}

enum class Encoding { Utf8, Latin1, Utf16LE, Utf16BE };

struct Line {
    QString text;
    // The line's end as it stands ("\r\n", "\n", stray CRs, or nothing on a last line),
    // kept per line so that a rewrite leaves untouched lines byte for byte as they were.
    QString eol;
};

struct Document {
    QList<Line> lines;
    Encoding encoding = Encoding::Utf8;
    QByteArray bom;
    // New lines follow the file: CRLF once the file has any CRLF line (a file brought from
    // Windows stays CRLF), otherwise the Linux "\n".
    QString newLine = QStringLiteral("\n");
};

// Files are read as UTF-8 (or UTF-16 when they start with its byte order mark). Bytes that are
// not valid UTF-8 are read as Latin-1, which maps every byte to a character, so an old
// Windows-1252 file loses nothing and is written back in the same single-byte form.
Document decode(const QByteArray& bytes) {
    Document doc;
    QByteArrayView body(bytes);
    QStringConverter::Encoding converter = QStringConverter::Utf8;
    if (body.startsWith("\xEF\xBB\xBF")) {
        doc.bom = bytes.first(3);
    } else if (body.startsWith("\xFF\xFE")) {
        doc.bom = bytes.first(2);
        doc.encoding = Encoding::Utf16LE;
        converter = QStringConverter::Utf16LE;
    } else if (body.startsWith("\xFE\xFF")) {
        doc.bom = bytes.first(2);
        doc.encoding = Encoding::Utf16BE;
        converter = QStringConverter::Utf16BE;
    }
    body = body.sliced(doc.bom.size());

    // Stateless, so that a sequence cut off at the end counts as an error too.
    QStringDecoder decoder(converter, QStringConverter::Flag::Stateless);
    QString text = decoder(body);
    if (decoder.hasError()) {
        doc.encoding = Encoding::Latin1;
        doc.bom.clear();
        text = QString::fromLatin1(bytes);
    }

    if (text.contains(u"\r\n"))
        doc.newLine = QStringLiteral("\r\n");
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype newLine = text.indexOf(u'\n', start);
        const qsizetype next = newLine < 0 ? text.size() : newLine + 1;
        // Every CR before the line's end belongs to the end, not to the value: so no write
        // elsewhere in the file can change what the line reads.
        qsizetype end = newLine < 0 ? text.size() : newLine;
        while (end > start && text[end - 1] == u'\r')
            --end;
        doc.lines.append({text.sliced(start, end - start), text.sliced(end, next - end)});
        start = next;
    }
    return doc;
}

// True when bytes written as Latin-1 would be taken for UTF-8 and read as other characters.
bool readsAsOtherUtf8(const QByteArray& latin1) {
    if (std::all_of(latin1.cbegin(), latin1.cend(), [](char c) { return (c & 0x80) == 0; }))
        return false;
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QString text = decoder(latin1);
    return !decoder.hasError();
}

QByteArray encode(const Document& doc) {
    QString text;
    for (const Line& line : doc.lines)
        text += line.text + line.eol;

    switch (doc.encoding) {
    case Encoding::Latin1: {
        // A new value beyond Latin-1 turns the whole file into UTF-8 rather than losing it;
        // the old characters were decoded faithfully, so they survive the change. So does a
        // write that leaves bytes which would read as UTF-8 next time (the last invalid byte
        // replaced): read that way, every other entry would change.
        const bool fitsLatin1 =
            std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
        if (fitsLatin1) {
            const QByteArray latin1 = text.toLatin1();
            if (!readsAsOtherUtf8(latin1))
                return latin1;
        }
        return text.toUtf8();
    }
    case Encoding::Utf16LE:
    case Encoding::Utf16BE: {
        QStringEncoder encoder(doc.encoding == Encoding::Utf16LE ? QStringConverter::Utf16LE
                                                                 : QStringConverter::Utf16BE);
        return doc.bom + QByteArray(encoder(text));
    }
    case Encoding::Utf8:
        break;
    }
    return doc.bom + text.toUtf8();
}

std::optional<Document> load(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return decode(file.readAll());
}

// The name between "[" and the first "]" of a section line; a "[" without "]" starts no
// section. Text after the "]" is ignored.
std::optional<QStringView> sectionName(QStringView line) {
    line = trimBlanks(line);
    if (!line.startsWith(u'['))
        return std::nullopt;
    const qsizetype close = line.indexOf(u']');
    if (close < 0)
        return std::nullopt;
    return trimBlanks(line.sliced(1, close - 1));
}

// Where the "=" of a key line stands; -1 for comments (";"), section lines, lines without "="
// and lines with an empty key, all of which are kept but never match.
qsizetype equalsSign(QStringView line) {
    const QStringView trimmed = trimBlanks(line);
    if (trimmed.startsWith(u';') || trimmed.startsWith(u'['))
        return -1;
    const qsizetype equals = line.indexOf(u'=');
    if (equals < 0 || trimBlanks(line.first(equals)).isEmpty())
        return -1;
    return equals;
}

bool sameName(QStringView a, QStringView b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

struct Location {
    qsizetype section = -1;
    qsizetype key = -1;
    // Just after the section's last key line (or its header): a new key goes here, ahead of
    // the blank lines and comments that lead into the next section.
    qsizetype end = -1;
};

// Only the first section of a name counts, as with the classic functions; a repeated section
// further down is kept but never read or written.
Location locate(const QList<Line>& lines, QStringView section, QStringView key) {
    Location at;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const std::optional<QStringView> name = sectionName(lines[i].text);
        if (at.section < 0) {
            if (name && sameName(*name, section)) {
                at.section = i;
                at.end = i + 1;
            }
            continue;
        }
        if (name)
            break;
        const qsizetype equals = equalsSign(lines[i].text);
        if (equals < 0)
            continue;
        if (sameName(trimBlanks(QStringView(lines[i].text).first(equals)), key)) {
            at.key = i;
            break;
        }
        at.end = i + 1;
    }
    return at;
}

QString valueOf(QStringView line) {
    QStringView value = trimBlanks(line.sliced(equalsSign(line) + 1));
    // One pair of matching quotes around the value is dropped, as the classic functions do,
    // so Port="COM3" and Port='COM3' read COM3. A lone quote stays.
    if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
        value.back() == value.front())
        value = value.sliced(1, value.size() - 2);
    if (value.size() > kMaxValueLength) {
        value = value.first(kMaxValueLength);
        if (value.back().isHighSurrogate())
            value.chop(1);
    }
    return value.toString();
}

QString absolutePath(const QString& path) {
    return QFileInfo(path).absoluteFilePath();
}

EIniFile cannotWrite(const QString& path) {
    return EIniFile(QStringLiteral("In %1 kann nicht geschrieben werden").arg(absolutePath(path)));
}

// Entries that would split or shift the file's lines are refused before anything is touched.
void checkEntry(const QString& path, const QString& section, const QString& key,
                const QString& value) {
    const auto refuse = [&path](const QString& reason) {
        throw EIniFile(
            QStringLiteral("Ungültiger Eintrag für %1: %2").arg(absolutePath(path), reason));
    };
    const auto breaksLine = [](const QString& text) {
        return text.contains(u'\r') || text.contains(u'\n');
    };
    if (section.isEmpty())
        refuse(QStringLiteral("leerer Abschnittsname"));
    if (breaksLine(section))
        refuse(QStringLiteral("Zeilenumbruch im Abschnittsnamen"));
    if (section.contains(u']'))
        refuse(QStringLiteral("\"]\" im Abschnittsnamen"));
    if (key.isEmpty())
        refuse(QStringLiteral("leerer Schlüssel"));
    if (breaksLine(key))
        refuse(QStringLiteral("Zeilenumbruch im Schlüssel"));
    if (key.contains(u'='))
        refuse(QStringLiteral("\"=\" im Schlüssel"));
    if (key.startsWith(u';') || key.startsWith(u'['))
        refuse(QStringLiteral("Schlüssel beginnt mit \";\" oder \"[\""));
    if (breaksLine(value))
        refuse(QStringLiteral("Zeilenumbruch im Wert"));
}

// A line without its end must get one before another line follows it.
void insertLine(Document& doc, qsizetype at, const QString& text) {
    if (at > 0 && !doc.lines[at - 1].eol.endsWith(u'\n'))
        doc.lines[at - 1].eol = doc.newLine;
    doc.lines.insert(at, Line{text, doc.newLine});
}

} // namespace

bool TryStrToInt32(const QString& text, int& value) {
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size && isBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < size && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    int base = 10;
    if (i < size && (text[i] == u'$' || text[i] == u'x' || text[i] == u'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < size && text[i] == u'0' && (text[i + 1] == u'x' || text[i + 1] == u'X')) {
        base = 16;
        i += 2;
    }
    if (i == size)
        return false;

    // Hex may use all 32 bits; decimal may reach 2^31 for the sake of the most negative value.
    const std::uint64_t limit = base == 16 ? 0xFFFFFFFFu : 0x80000000u;
    std::uint64_t magnitude = 0;
    for (; i < size; ++i) {
        const int digit = digitValue(text[i], base);
        if (digit < 0)
            return false;
        magnitude = magnitude * base + static_cast<std::uint64_t>(digit);
        if (magnitude > limit)
            return false;
    }

    if (base == 16) {
        const auto pattern = static_cast<std::uint32_t>(magnitude);
        value = static_cast<int>(negative ? 0u - pattern : pattern);
        return true;
    }
    if (!negative && magnitude > 0x7FFFFFFFu)
        return false;
    const auto signedMagnitude = static_cast<std::int64_t>(magnitude);
    value = static_cast<int>(negative ? -signedMagnitude : signedMagnitude);
    return true;
}

IniFile::IniFile(QString path) : mPath(std::move(path)) {}

QString IniFile::FileName() const {
    return mPath;
}

QString IniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    const QStringView sectionWanted = trimBlanks(section);
    const QStringView keyWanted = trimBlanks(key);
    if (sectionWanted.isEmpty() || keyWanted.isEmpty())
        return def;
    const std::optional<Document> doc = load(mPath);
    if (!doc)
        return def;
    const Location at = locate(doc->lines, sectionWanted, keyWanted);
    if (at.key < 0)
        return def;
    return valueOf(doc->lines[at.key].text);
}

int IniFile::ReadInteger(const QString& section, const QString& key, int def) const {
    QString text = ReadString(section, key, QString());
    // A C-style "0x" prefix becomes the Pascal "$" first, as the classic reader does; a bare
    // "0x" is left alone and fails.
    if (text.size() > 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X'))
        text.replace(0, 2, u'$');
    int value = 0;
    return TryStrToInt32(text, value) ? value : def;
}

bool IniFile::ReadBool(const QString& section, const QString& key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void IniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    const QString sectionText = trimBlanks(section).toString();
    const QString keyText = trimBlanks(key).toString();
    checkEntry(mPath, sectionText, keyText, value);

    Document doc;
    QFile existing(mPath);
    if (existing.exists()) {
        // Rewriting a file we could not read would wipe it.
        if (!existing.open(QIODevice::ReadOnly))
            throw cannotWrite(mPath);
        doc = decode(existing.readAll());
        existing.close();
    }

    const Location at = locate(doc.lines, sectionText, keyText);
    if (at.key >= 0) {
        // Only the value changes: the key's spelling and the blanks around "=" stay.
        QString& text = doc.lines[at.key].text;
        qsizetype valueStart = equalsSign(text) + 1;
        while (valueStart < text.size() && isBlank(text[valueStart]))
            ++valueStart;
        text = text.first(valueStart) + value;
    } else if (at.section >= 0) {
        insertLine(doc, at.end, keyText + u'=' + value);
    } else {
        // A new section goes at the end without a blank line before it, the layout the classic
        // functions produce.
        insertLine(doc, doc.lines.size(), u'[' + sectionText + u']');
        insertLine(doc, doc.lines.size(), keyText + u'=' + value);
    }

    // The temporary file beside the target is renamed over it only when complete, so readers
    // and a crash see either the old file or the new one. Permissions of the old file stay.
    // commit() overlooks a failing last flush (disk full, size limit) and would rename a cut
    // file into place, hence the explicit flush.
    const QByteArray bytes = encode(doc);
    QSaveFile file(mPath);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush() ||
        !file.commit())
        throw cannotWrite(mPath);
}

void IniFile::WriteInteger(const QString& section, const QString& key, int value) {
    WriteString(section, key, QString::number(value));
}

void IniFile::WriteBool(const QString& section, const QString& key, bool value) {
    WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

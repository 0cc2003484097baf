// The input is the content of a settings file. It is read under the section and key names it
// holds itself (and the ones the program uses), each value checked against the integer and
// Boolean rules; then one value is written and everything is read again.

#include "FuzzCheck.h"
#include "IntegerReference.h"

#include "platform/IniFile.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr qsizetype kNamesFromFile = 3;
// Values never hold a line feed, so this default tells "missing" apart from any value.
const QString kMissing = QStringLiteral("\n");

QString TrimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text.at(begin) == u' ' || text.at(begin) == u'\t'))
        ++begin;
    while (end > begin && (text.at(end - 1) == u' ' || text.at(end - 1) == u'\t'))
        --end;
    return text.mid(begin, end - begin);
}

bool SameName(const QString& a, const QString& b) {
    return TrimBlanks(a).compare(TrimBlanks(b), Qt::CaseInsensitive) == 0;
}

QString FlipAsciiCase(const QString& text) {
    QString flipped = text;
    for (QChar& c : flipped) {
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - u'a' + u'A');
        else if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() - u'A' + u'a');
    }
    return flipped;
}

void AddName(QStringList& names, const QString& name) {
    if (!names.contains(name, Qt::CaseInsensitive))
        names.append(name);
}

// Section names and keys as the file's own lines spell them, whichever way the file turns out
// to be decoded, so that reads and writes meet real entries; then the names the program uses.
void CollectNames(const QByteArray& bytes, QStringList& sections, QStringList& keys) {
    for (const QString& text : {QString::fromLatin1(bytes), QString::fromUtf8(bytes)}) {
        for (const QString& rawLine : text.split(u'\n')) {
            const QString line = TrimBlanks(rawLine);
            const qsizetype close = line.indexOf(u']');
            const qsizetype equals = line.indexOf(u'=');
            if (line.startsWith(u'[') && close > 0 && sections.size() < kNamesFromFile)
                AddName(sections, line.mid(1, close - 1));
            else if (!line.startsWith(u';') && equals > 0 && keys.size() < kNamesFromFile)
                AddName(keys, line.left(equals));
        }
    }
    AddName(sections, QStringLiteral("Allgemein"));
    AddName(keys, QStringLiteral("ScanPause"));
}

// The integer rule: a leading "0x" becomes "$", then the text must be a whole 32-bit number.
int ExpectedInteger(const QString& value, int def) {
    if (value == kMissing)
        return def;
    QString text = value;
    if (text.size() > 2 && text.at(0) == u'0' && (text.at(1) == u'x' || text.at(1) == u'X'))
        text.replace(0, 2, QStringLiteral("$"));
    return ReferenceStrToInt32(text).value_or(def);
}

bool Refused(const QString& section, const QString& key, const QString& value) {
    const QString s = TrimBlanks(section);
    const QString k = TrimBlanks(key);
    const auto breaks = [](const QString& t) { return t.contains(u'\r') || t.contains(u'\n'); };
    return s.isEmpty() || breaks(s) || s.contains(u']') || k.isEmpty() || breaks(k) ||
           k.contains(u'=') || k.startsWith(u';') || k.startsWith(u'[') || breaks(value);
}

// A value that must read back as written: one line, no blanks at its ends (reading trims
// them) and not wrapped in a pair of quotes (reading drops them).
QString ValueFrom(const uint8_t* data, size_t size) {
    const size_t take = size < 24 ? size : 24;
    QString value = Latin1Text(data + size - take, take);
    value.remove(u'\r');
    value.remove(u'\n');
    for (;;) {
        value = TrimBlanks(value);
        if (value.size() < 2 || (value.front() != u'"' && value.front() != u'\'') ||
            value.back() != value.front())
            return value;
        value.remove(0, 1);
    }
}

const QString& FilePath() {
    static QTemporaryDir dir;
    static const QString path = [] {
        if (!dir.isValid())
            std::abort();
        return dir.filePath(QStringLiteral("fuzz.ini"));
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    {
        QFile file(FilePath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(bytes) != bytes.size())
            std::abort();
    }

    QStringList sections;
    QStringList keys;
    CollectNames(bytes, sections, keys);

    IniFile ini(FilePath());
    QList<QString> before;
    for (const QString& section : sections) {
        for (const QString& key : keys) {
            const QString value = ini.ReadString(section, key, kMissing);
            before.append(value);
            // Every read goes to the file, so the finer checks are kept for the entries that
            // exist; a missing one gets them only for the names the program uses.
            if (value == kMissing && (section != sections.back() || key != keys.back()))
                continue;
            FUZZ_CHECK(value == kMissing || (value.size() <= 2047 && !value.contains(u'\n')));
            // Names match without regard to case and to blanks around them.
            FUZZ_CHECK(ini.ReadString(u' ' + FlipAsciiCase(section) + u'\t', FlipAsciiCase(key),
                                      kMissing) == value);
            FUZZ_CHECK(ini.ReadInteger(section, key, 30) == ExpectedInteger(value, 30));
            FUZZ_CHECK(ini.ReadBool(section, key, false) == (ExpectedInteger(value, 0) != 0));
            FUZZ_CHECK(ini.ReadBool(section, key, true) == (ExpectedInteger(value, 1) != 0));
        }
    }

    // The last byte picks the entry to write, so that a small change of the input moves the
    // write to another one.
    const QString& section = sections.at(data[size - 1] % sections.size());
    const QString& key = keys.at((data[size - 1] / sections.size() + size) % keys.size());
    const QString value = ValueFrom(data, size);
    try {
        ini.WriteString(section, key, value);
    } catch (const EIniFile&) {
        FUZZ_CHECK(Refused(section, key, value));
        return 0;
    }
    FUZZ_CHECK(!Refused(section, key, value));
    FUZZ_CHECK(ini.ReadString(section, key, kMissing) == value);
    qsizetype at = 0;
    for (const QString& otherSection : sections) {
        for (const QString& otherKey : keys) {
            if (!SameName(otherSection, section) || !SameName(otherKey, key))
                FUZZ_CHECK(ini.ReadString(otherSection, otherKey, kMissing) == before.at(at));
            ++at;
        }
    }

    const int number = static_cast<int>(bytes.size() * 2654435761u);
    ini.WriteInteger(section, key, number);
    FUZZ_CHECK(ini.ReadInteger(section, key, ~number) == number);
    const bool flag = (data[0] & 1) != 0;
    ini.WriteBool(section, key, flag);
    FUZZ_CHECK(ini.ReadBool(section, key, !flag) == flag);
    return 0;
}

#pragma once

#include <QString>

#include <stdexcept>

// Raised when a settings file cannot be written or an entry would break its lines. The text is
// German and carried as UTF-8, ready for the standard error box.
class EIniFile : public std::runtime_error {
public:
    explicit EIniFile(const QString& message);
};

// Converts a whole 32-bit integer text: leading blanks, one sign, then decimal digits or a hex
// mark ("$", "x", "X", "0x", "0X") with hex digits; nothing may follow. Hex is taken as the
// 32-bit pattern ($FFFFFFFF is -1). Leaves value untouched and returns false on failure.
bool TryStrToInt32(const QString& text, int& value);

// A settings file in the classic profile-file layout, read and rewritten on every call so that
// hand edits and other writers are always seen. Writes replace the file atomically.
class IniFile {
public:
    explicit IniFile(QString path);

    QString FileName() const;

    QString ReadString(const QString& section, const QString& key, const QString& def) const;
    int ReadInteger(const QString& section, const QString& key, int def) const;
    bool ReadBool(const QString& section, const QString& key, bool def) const;

    void WriteString(const QString& section, const QString& key, const QString& value);
    void WriteInteger(const QString& section, const QString& key, int value);
    void WriteBool(const QString& section, const QString& key, bool value);

private:
    QString mPath;
};

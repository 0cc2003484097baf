#include "ui/TAboutBox.h"

#include <QStringList>

TAboutBox::TAboutBox(QWidget* owner) : QDialog(owner) {}

QString TAboutBox::FormatVersion(const QString& buildVersion) {
    if (buildVersion.trimmed().isEmpty())
        return QString();
    const QStringList parts = buildVersion.trimmed().split(QLatin1Char('.'));
    if (parts.size() > 4)
        return QString();
    QStringList numbers;
    for (int i = 0; i < 4; ++i) {
        bool ok = true;
        const uint value = i < parts.size() ? parts[i].toUInt(&ok) : 0;
        if (!ok || value > 0xFFFF)
            return QString();
        numbers << QString::number(value);
    }
    return numbers.join(QLatin1Char('.'));
}

QString TAboutBox::GetVersion() { return FormatVersion(QStringLiteral(VELMO_VERSION_TEXT)); }

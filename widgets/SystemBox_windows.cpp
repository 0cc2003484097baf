#include "widgets/SystemBox.h"

#include <QWidget>

#include <windows.h>

void ShowSystemBox(const QString& title, const QString& text, bool error, QWidget* parent) {
    // Owned by the window it belongs to, which it blocks; without one, by the whole program.
    HWND owner = parent ? reinterpret_cast<HWND>(parent->window()->winId()) : nullptr;
    UINT style = MB_OK | (error ? MB_ICONERROR : 0U) | (owner ? MB_APPLMODAL : MB_TASKMODAL);
    QString shown = text;
    shown.replace(QLatin1Char('\n'), QLatin1String("\r\n"));
    ::MessageBoxW(owner, reinterpret_cast<const wchar_t*>(shown.utf16()),
                  reinterpret_cast<const wchar_t*>(title.utf16()), style);
}

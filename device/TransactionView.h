#pragma once

#include <QString>
#include <QtGlobal>

// What a command reports while it runs. The main window shows it at once: the lamps
// repaint themselves, the status panel and the message box are its own.
class TransactionView {
public:
    virtual ~TransactionView() = default;
    // Lamps: 0 connection, 1 receive, 2 transmit.
    virtual void SetzeLed(quint8 lamp, bool on) = 0;
    // Panel 1 of the status bar: "OK" or "ERR" after each command.
    virtual void SetStatusPanel1(const QString& text) = 0;
    virtual void ShowTransactionMessage(const QString& text) = 0;
};

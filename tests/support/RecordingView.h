#pragma once

#include "device/TransactionView.h"

#include <QStringList>

#include <array>

// Stands in for the main window: keeps the lamps, panel 1 and the messages a command shows.
class RecordingView : public TransactionView {
public:
    void SetzeLed(quint8 lamp, bool on) override {
        if (lamp < lamps.size())
            lamps[lamp] = on;
        ++lampChanges;
    }
    void SetStatusPanel1(const QString& text) override { panel1 = text; }
    void ShowTransactionMessage(const QString& text) override { messages << text; }

    std::array<bool, 3> lamps{};
    int lampChanges = 0;
    QString panel1;
    QStringList messages;
};

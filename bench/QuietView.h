#pragma once

#include "device/TransactionView.h"

// A command's reports go nowhere: the benchmarks time the exchange, not a window.
class QuietView : public TransactionView {
public:
    void SetzeLed(quint8, bool) override {}
    void SetStatusPanel1(const QString&) override {}
    void ShowTransactionMessage(const QString&) override {}
};

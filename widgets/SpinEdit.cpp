/*
 * Edits a whole number whose only store is the line edit's text: AsInteger parses it on each call,
 * and stepBy reads it, adds the steps and writes the result back.
 */
#include "widgets/SpinEdit.h"

#include <QLineEdit>
#include <QLocale>

#include <algorithm>
#include <climits>
#include <cstdint>

SpinEdit::SpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
    SetAsInteger(0);
}

int SpinEdit::AsInteger() const {
    QString digits = text();
    digits.remove(QLocale().groupSeparator());
    const QStringView view(digits);
    qsizetype i = 0;
    bool negative = false;
    if (i < view.size() && (view[i] == u'+' || view[i] == u'-')) {
        negative = view[i] == u'-';
        ++i;
    }
    if (i == view.size())
        return 0;
    std::int64_t magnitude = 0;
    for (; i < view.size(); ++i) {
        if (view[i] < u'0' || view[i] > u'9')
            return 0;
        magnitude = magnitude * 10 + (view[i].unicode() - u'0');
        // Tested after each digit, so the 64-bit value cannot overflow. One more than INT_MAX
        // passes because -2147483648 needs it; without the minus the return below turns it into 0.
        if (magnitude > std::int64_t{INT_MAX} + 1)
            return 0;
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    return value > INT_MAX ? 0 : static_cast<int>(value);
}

void SpinEdit::SetAsInteger(int value) {
    lineEdit()->setText(QString::number(value));
}

// Judges single characters, not their order: "1-2" is acceptable here and AsInteger reads it as 0.
QValidator::State SpinEdit::validate(QString& input, int&) const {
    const bool typable = std::all_of(input.cbegin(), input.cend(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || c == u'+' || c == u'-';
    });
    return typable ? QValidator::Acceptable : QValidator::Invalid;
}

// Added in 64 bits, so a step up from 2147483647 stays there instead of overflowing.
void SpinEdit::stepBy(int steps) {
    // Without bounds the only limit is the integer range, where stepping stops.
    const std::int64_t next =
        std::clamp<std::int64_t>(std::int64_t{AsInteger()} + steps, INT_MIN, INT_MAX);
    SetAsInteger(static_cast<int>(next));
    selectAll();
}

QAbstractSpinBox::StepEnabled SpinEdit::stepEnabled() const {
    if (isReadOnly())
        return StepNone;
    return StepUpEnabled | StepDownEnabled;
}

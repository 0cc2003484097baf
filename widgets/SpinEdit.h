#pragma once

#include <QAbstractSpinBox>

// A spin edit for whole numbers without bounds. Unlike QSpinBox it may hold a text that is no
// number yet (empty, a lone "-"), which reads as 0, so the user can type freely.
class SpinEdit : public QAbstractSpinBox {
    Q_OBJECT
public:
    explicit SpinEdit(QWidget* parent = nullptr);

    // The text read as a whole number, thousands separators ignored; 0 when it is none.
    int AsInteger() const;
    void SetAsInteger(int value);

    QValidator::State validate(QString& input, int& pos) const override;
    void stepBy(int steps) override;

protected:
    StepEnabled stepEnabled() const override;
};

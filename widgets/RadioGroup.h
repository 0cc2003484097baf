#pragma once

#include <QGroupBox>
#include <QStringList>

#include <functional>

class QButtonGroup;
class QRadioButton;

// A captioned group of radio buttons addressed by index (-1: none), laid out column by
// column. Its click handler runs once, synchronously, whenever the index changes, whether
// the user or the program changed it, and never when the index is set to the value it has.
class RadioGroup : public QGroupBox {
    Q_OBJECT
public:
    RadioGroup(const QString& caption, const QStringList& items, int columns, QWidget* parent);

    int ItemIndex() const { return mIndex; }
    void SetItemIndex(int index);
    int Count() const;
    QString ItemText(int index) const;
    void SetItemText(int index, const QString& text);
    QRadioButton* Button(int index) const;

    std::function<void()> OnClick;

private:
    void Toggled(int id, bool checked);

    QButtonGroup* mButtons = nullptr;
    int mIndex = -1;
};

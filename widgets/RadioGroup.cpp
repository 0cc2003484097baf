/*
 * Keeps mIndex in step with an exclusive button group. A click by the user and a button checked by
 * SetItemIndex both arrive in Toggled, which stores the index before it calls OnClick, so the
 * handler reads the new value. Clearing to -1 does its own bookkeeping.
 */
#include "widgets/RadioGroup.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QRadioButton>

RadioGroup::RadioGroup(const QString& caption, const QStringList& items, int columns,
                       QWidget* parent)
    : QGroupBox(caption, parent), mButtons(new QButtonGroup(this)) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(8, 2, 4, 2);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(0);
    // Rounded up, so the last column may be short: 5 items in 2 columns give 3 rows, and item 3
    // goes to row 0, column 1. columns must not be 0.
    const int rows = (static_cast<int>(items.size()) + columns - 1) / columns;
    for (int i = 0; i < items.size(); ++i) {
        auto* button = new QRadioButton(items[i], this);
        mButtons->addButton(button, i);
        grid->addWidget(button, i % rows, i / rows);
    }
    connect(mButtons, &QButtonGroup::idToggled, this, &RadioGroup::Toggled);
}

int RadioGroup::Count() const {
    return static_cast<int>(mButtons->buttons().size());
}

QRadioButton* RadioGroup::Button(int index) const {
    return qobject_cast<QRadioButton*>(mButtons->button(index));
}

QString RadioGroup::ItemText(int index) const {
    return Button(index)->text();
}

void RadioGroup::SetItemText(int index, const QString& text) {
    Button(index)->setText(text);
}

void RadioGroup::SetItemIndex(int index) {
    if (index < -1 || index >= Count() || index == mIndex)
        return;
    if (index >= 0) {
        Button(index)->setChecked(true); // Toggled runs the handler
        return;
    }
    // An exclusive group cannot uncheck its last button by itself.
    mButtons->setExclusive(false);
    Button(mIndex)->setChecked(false);
    mButtons->setExclusive(true);
    mIndex = -1;
    if (OnClick)
        OnClick();
}

void RadioGroup::Toggled(int id, bool checked) {
    // A change of button signals twice, once for the one going off; only the one coming on counts.
    if (!checked || id == mIndex)
        return;
    mIndex = id;
    if (OnClick)
        OnClick();
}

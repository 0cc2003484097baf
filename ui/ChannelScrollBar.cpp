#include "ui/ChannelScrollBar.h"

#include <QWheelEvent>

namespace {
constexpr int kNotch = 120;
}

ChannelScrollBar::ChannelScrollBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {}

void ChannelScrollBar::wheelEvent(QWheelEvent* event) {
    const QPoint delta = event->angleDelta();
    // Fine-grained wheels and touchpads send fractions of a notch; they add up.
    mWheelRemainder += delta.y() != 0 ? delta.y() : delta.x();
    while (mWheelRemainder >= kNotch) {
        mWheelRemainder -= kNotch;
        triggerAction(SliderSingleStepSub);
    }
    while (mWheelRemainder <= -kNotch) {
        mWheelRemainder += kNotch;
        triggerAction(SliderSingleStepAdd);
    }
    event->accept();
}

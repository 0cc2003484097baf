/*
 * Turns wheel and key input into slider actions of QScrollBar, which keeps the value inside the
 * range and reports the change. Wheel movement collects in mWheelRemainder across events until it
 * fills a notch; a key acts at once.
 */
#include "ui/ChannelScrollBar.h"

#include <QKeyEvent>
#include <QWheelEvent>

namespace {
constexpr int kNotch = 120;
}

ChannelScrollBar::ChannelScrollBar(QWidget* parent) : QScrollBar(Qt::Horizontal, parent) {}

bool ChannelScrollBar::event(QEvent* e) {
    if (e->type() != QEvent::Wheel)
        return QScrollBar::event(e);
    auto* event = static_cast<QWheelEvent*>(e);
    const QPoint delta = event->angleDelta();
    // Fine-grained wheels and touchpads send fractions of a notch; they add up.
    mWheelRemainder += delta.y() != 0 ? delta.y() : delta.x();
    // Two events of -80 make -160: one step toward the end, and -40 stays for the next event.
    // After both loops the remainder lies between -119 and 119.
    while (mWheelRemainder >= kNotch) {
        mWheelRemainder -= kNotch;
        triggerAction(SliderSingleStepSub);
    }
    while (mWheelRemainder <= -kNotch) {
        mWheelRemainder += kNotch;
        triggerAction(SliderSingleStepAdd);
    }
    event->accept();
    return true;
}

void ChannelScrollBar::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up:
        triggerAction(SliderSingleStepSub);
        break;
    case Qt::Key_Right:
    case Qt::Key_Down:
        triggerAction(SliderSingleStepAdd);
        break;
    case Qt::Key_PageUp:
        triggerAction(SliderPageStepSub);
        break;
    case Qt::Key_PageDown:
        triggerAction(SliderPageStepAdd);
        break;
    case Qt::Key_Home:
        triggerAction(SliderToMinimum);
        break;
    case Qt::Key_End:
        triggerAction(SliderToMaximum);
        break;
    default:
        // The base class decides whether any other key is accepted.
        QScrollBar::keyPressEvent(event);
        return;
    }
    event->accept();
}

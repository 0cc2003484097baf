/*
 * Paints a round lamp in the middle of a small fixed-size widget, bright or dark by the state last
 * set.
 */
#include "widgets/ComLed.h"

#include <QPainter>

namespace {
constexpr int kLampSize = 15;
constexpr int kWidgetSize = 25;
} // namespace

ComLed::ComLed(const QColor& colour, QWidget* parent) : QWidget(parent), mColour(colour) {
    setFixedSize(kWidgetSize, kWidgetSize);
    setFocusPolicy(Qt::NoFocus);
}

void ComLed::SetState(bool on, bool paintNow) {
    if (mState == on)
        return;
    mState = on;
    // repaint() draws before it returns, for a caller that will not get back to the event loop
    // soon; update() waits for it.
    if (paintNow)
        repaint();
    else
        update();
}

void ComLed::DrawLamp(QPainter& painter) const {
    // A disabled lamp looks dark but keeps its state.
    const bool lit = mState && isEnabled();
    const int offset = (width() - kLampSize) / 2;
    // With offset (25 - 15) / 2 = 5 the outline runs from 5.5 to 19.5, through pixel centres.
    const QRectF outer(offset + 0.5, offset + 0.5, kLampSize - 1, kLampSize - 1);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(128, 128, 128), 1.5));
    painter.setBrush(lit ? mColour : mColour.darker(300));
    painter.drawEllipse(outer);
    if (lit) {
        // A small highlight makes a lit lamp read as lit even in grey-scale.
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(255, 255, 255, 170));
        painter.drawEllipse(QRectF(offset + 4, offset + 3.5, 4, 3));
    }
}

void ComLed::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    DrawLamp(painter);
}

#pragma once

#include <QScrollBar>

// The tuning slider. One notch of the mouse wheel moves one channel; the toolkit's default
// of three lines would skip channels. The keys move it the classic way: left, up and page up
// toward the band start, right, down and page down toward its end (a plain QScrollBar, which
// rarely has the focus, turns left and right around).
class ChannelScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit ChannelScrollBar(QWidget* parent);

protected:
    // QScrollBar takes wheel events in event() itself, so that is where they are caught.
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    int mWheelRemainder = 0;
};

#pragma once

#include <QScrollBar>

// The tuning slider. One notch of the mouse wheel moves one channel; the toolkit's default
// of three lines would skip channels.
class ChannelScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit ChannelScrollBar(QWidget* parent);

protected:
    void wheelEvent(QWheelEvent* event) override;

private:
    int mWheelRemainder = 0;
};

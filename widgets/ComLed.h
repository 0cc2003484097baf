#pragma once

#include <QColor>
#include <QWidget>

// An indicator lamp: a 15 x 15 round lamp in a grey ring, centred in 25 x 25, bright in its
// colour when on and dark when off. The corners stay transparent so the panel shows through.
class ComLed : public QWidget {
    Q_OBJECT
public:
    ComLed(const QColor& colour, QWidget* parent);

    bool State() const { return mState; }
    // Repaints at once by default: a command blocks the event loop, and the lamp must show
    // meanwhile. Otherwise the lamp is painted when the event loop runs next.
    void SetState(bool on, bool paintNow = true);

    // The picture the lamp shows now, for drawing it elsewhere.
    void DrawLamp(QPainter& painter) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor mColour;
    bool mState = false;
};

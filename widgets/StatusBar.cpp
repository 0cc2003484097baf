/*
 * Draws a row of sunken panels and answers tooltip requests for them. PanelRect derives a panel's
 * place from the widths before it; painting and ToolTipAt both rely on it, so the panel seen is
 * the panel hit. Adding a panel or changing a text schedules a repaint.
 */
#include "widgets/StatusBar.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolTip>

StatusBar::StatusBar(const QColor& background, QWidget* parent) : QWidget(parent) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, background);
    setPalette(palette);
    setAutoFillBackground(true);
}

void StatusBar::AddPanel(int width, const QString& text, bool ownerDrawn, bool textAsToolTip) {
    mPanels.push_back(Panel{width, text, ownerDrawn, textAsToolTip});
    update();
}

void StatusBar::SetPanelText(int index, const QString& text) {
    // at throws std::out_of_range for a wrong index, so a panel must be added before its text is
    // set.
    Panel& panel = mPanels.at(index);
    if (panel.text == text)
        return;
    panel.text = text;
    update();
}

QRect StatusBar::PanelRect(int index) const {
    int left = 0;
    for (int i = 0; i < index; ++i)
        left += mPanels.at(i).width + 2;
    // The last panel runs to the bar's end, as the classic bar draws it.
    const bool last = index + 1 == static_cast<int>(mPanels.size());
    // Panels of 50 and 80 in a bar 200 wide and 20 high: the second starts at 52 and widens to
    // 148, so its inside is 146 x 16 at (53, 3).
    const int width =
        last ? std::max(mPanels.at(index).width, this->width() - left) : mPanels.at(index).width;
    return QRect(left, 2, width, height() - 2).adjusted(1, 1, -1, -1);
}

QString StatusBar::ToolTipAt(const QPoint& point) const {
    for (int i = 0; i < static_cast<int>(mPanels.size()); ++i) {
        // Grown by one to take in the frame; the 2-pixel gaps between panels get the bar's own
        // tooltip.
        if (mPanels[i].textAsToolTip && PanelRect(i).adjusted(-1, -1, 1, 1).contains(point))
            return mPanels[i].text;
    }
    return toolTip();
}

bool StatusBar::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    const auto* help = static_cast<QHelpEvent*>(event);
    const QString tip = ToolTipAt(help->pos());
    // An empty tip must hide one still showing from another panel.
    if (tip.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), tip, this);
    return true;
}

void StatusBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    for (int i = 0; i < static_cast<int>(mPanels.size()); ++i) {
        const QRect inner = PanelRect(i);
        QStyleOptionFrame frame;
        frame.initFrom(this);
        frame.rect = inner.adjusted(-1, -1, 1, 1);
        frame.lineWidth = 1;
        frame.state |= QStyle::State_Sunken;
        style()->drawPrimitive(QStyle::PE_Frame, &frame, &painter, this);
        if (mPanels[i].ownerDrawn) {
            if (OnDrawPanel) {
                // Whatever pen, font or clipping the handler sets must not reach the next panel.
                painter.save();
                painter.setFont(font());
                painter.setBrush(palette().color(QPalette::Window));
                OnDrawPanel(painter, i, mPanels[i].text, inner);
                painter.restore();
            }
            continue;
        }
        painter.setPen(palette().color(QPalette::WindowText));
        // A text too long for the panel is clipped at this rectangle.
        painter.drawText(inner.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         mPanels[i].text);
    }
}

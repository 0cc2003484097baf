#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

// A status bar of fixed-width panels side by side. Owner-drawn panels are painted by
// OnDrawPanel, which gets a painter set to the bar's font and a solid fill. A panel may show
// its whole text as its tooltip, for a text longer than the panel is wide; elsewhere the
// bar's own tooltip shows.
class StatusBar : public QWidget {
    Q_OBJECT
public:
    struct Panel {
        int width = 0;
        QString text;
        bool ownerDrawn = false;
        bool textAsToolTip = false;
    };
    using DrawPanel =
        std::function<void(QPainter& painter, int index, const QString& text, const QRect& rect)>;

    StatusBar(const QColor& background, QWidget* parent);

    void AddPanel(int width, const QString& text, bool ownerDrawn, bool textAsToolTip = false);
    QString PanelText(int index) const { return mPanels.at(index).text; }
    void SetPanelText(int index, const QString& text);
    // The rectangle inside the panel's frame, where its text goes.
    QRect PanelRect(int index) const;
    // The tooltip for a point of the bar.
    QString ToolTipAt(const QPoint& point) const;

    DrawPanel OnDrawPanel;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<Panel> mPanels;
};

#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

// A status bar of fixed-width panels side by side. Owner-drawn panels are painted by
// OnDrawPanel, which gets a painter set to the bar's font and a solid fill.
class StatusBar : public QWidget {
    Q_OBJECT
public:
    struct Panel {
        int width = 0;
        QString text;
        bool ownerDrawn = false;
    };
    using DrawPanel =
        std::function<void(QPainter& painter, int index, const QString& text, const QRect& rect)>;

    StatusBar(const QColor& background, QWidget* parent);

    void AddPanel(int width, const QString& text, bool ownerDrawn);
    QString PanelText(int index) const { return mPanels.at(index).text; }
    void SetPanelText(int index, const QString& text);
    // The rectangle inside the panel's frame, where its text goes.
    QRect PanelRect(int index) const;

    DrawPanel OnDrawPanel;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<Panel> mPanels;
};

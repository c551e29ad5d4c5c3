#pragma once

#include <QWidget>

class OrdersPanel;

// The window's one screen: the gallery workspace on the left, stretched, and
// the orders panel on the right behind a thin line.
class MainScreen : public QWidget
{
    Q_OBJECT
public:
    MainScreen(QWidget *gallery, OrdersPanel *ordersPanel, QWidget *parent = nullptr);

    // 240 when the screen is wider than 1200, otherwise 180.
    static int panelWidthFor(int availableWidth);

    QWidget *gallery() const { return m_gallery; }
    OrdersPanel *ordersPanel() const { return m_ordersPanel; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *m_gallery = nullptr;
    OrdersPanel *m_ordersPanel = nullptr;
};

#pragma once

#include <QWidget>

class QFrame;

// The window's one screen: the gallery workspace on the left, the orders
// panel on the right.
class MainScreen : public QWidget
{
    Q_OBJECT
public:
    explicit MainScreen(QWidget *parent = nullptr);

    // 240 when the screen is wider than 1200, otherwise 180.
    static int panelWidthFor(int availableWidth);

    QWidget *ordersPanel() const { return m_ordersPanel; }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *m_gallery = nullptr;
    QWidget *m_ordersPanel = nullptr;
};

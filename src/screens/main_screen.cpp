#include "main_screen.h"

#include "screens/orders/orders_panel.h"
#include "widgets/colors.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QResizeEvent>

MainScreen::MainScreen(QWidget *gallery, OrdersPanel *ordersPanel, QWidget *parent)
    : QWidget(parent)
    , m_gallery(gallery)
    , m_ordersPanel(ordersPanel)
{
    setObjectName(QStringLiteral("mainScreen"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_gallery, 1);

    auto *separator = new QFrame(this);
    separator->setFixedWidth(1);
    separator->setAutoFillBackground(true);
    QPalette line = separator->palette();
    line.setColor(QPalette::Window, QColor::fromRgba(Colors::separator));
    separator->setPalette(line);
    layout->addWidget(separator);

    m_ordersPanel->setParent(this);
    m_ordersPanel->setFixedWidth(panelWidthFor(width()));
    layout->addWidget(m_ordersPanel);
}

int MainScreen::panelWidthFor(int availableWidth)
{
    return availableWidth > 1200 ? 240 : 180;
}

void MainScreen::resizeEvent(QResizeEvent *event)
{
    m_ordersPanel->setFixedWidth(panelWidthFor(event->size().width()));
    QWidget::resizeEvent(event);
}

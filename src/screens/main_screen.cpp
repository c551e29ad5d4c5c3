#include "main_screen.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QResizeEvent>

MainScreen::MainScreen(QWidget *parent)
    : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    m_gallery = new QWidget(this);
    m_gallery->setObjectName(QStringLiteral("gallery"));
    layout->addWidget(m_gallery, 1);

    auto *separator = new QFrame(this);
    separator->setFixedWidth(1);
    separator->setStyleSheet(QStringLiteral("background: #E5E5EA;"));
    layout->addWidget(separator);

    m_ordersPanel = new QWidget(this);
    m_ordersPanel->setObjectName(QStringLiteral("ordersPanel"));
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

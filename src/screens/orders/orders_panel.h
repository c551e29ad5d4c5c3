#pragma once

#include "models/order.h"

#include <QWidget>

#include <qcoro/qcorotask.h>

class OrderCard;
class OrderListModel;
class ImageLoader;
class ViewImageFeeder;
class OrderProvider;
class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class RefreshButton;

// The right-hand panel of the main screen: the orders of the selected event
// as cards, with a refresh button and a status filter. A pure view of the
// order state: it redraws whenever that state changes.
class OrdersPanel : public QWidget
{
    Q_OBJECT
public:
    explicit OrdersPanel(OrderProvider &orders, QWidget *parent = nullptr);
    ~OrdersPanel() override;

    RefreshButton *refreshButton() const { return m_refreshButton; }
    QPushButton *filterButton() const { return m_filterButton; }
    QListView *orderList() const { return m_list; }
    QLabel *emptyText() const { return m_emptyText; }
    // The rectangle of a row's reason badge, in the list's viewport.
    QRect badgeRect(int row) const;

    // The status filter sheet; the choice becomes the filter.
    QCoro::Task<> showOrderStatusFilter();
    // The not-sent reason sheet of one order.
    QCoro::Task<> showReasonSelectionDialog(Order order);
    // Sends the reason and tells the outcome; the order in memory changes only
    // once the backend has confirmed it.
    QCoro::Task<> updateOrderReason(Order order, int reasonCode);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void refresh();
    void tapCard(int row);
    void tapBadge(int row);

    OrderProvider &m_orders;
    QWidget *m_header = nullptr;
    RefreshButton *m_refreshButton = nullptr;
    QPushButton *m_filterButton = nullptr;
    QStackedWidget *m_body = nullptr;
    QListView *m_list = nullptr;
    QWidget *m_emptyPage = nullptr;
    QLabel *m_emptyText = nullptr;
    OrderListModel *m_model = nullptr;
    ImageLoader *m_pictures = nullptr;
    ViewImageFeeder *m_feeder = nullptr;
    OrderCard *m_cards = nullptr;
};

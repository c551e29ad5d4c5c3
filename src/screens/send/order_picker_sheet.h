#pragma once

#include "screens/send/order_picker_band.h"
#include "screens/send/order_picker_model.h"
#include "widgets/bottom_sheet.h"

#include <QHash>
#include <QList>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>

class Order;
class OrderPickerCounter;
class OrderPickerDelegate;
class QListView;
class QPushButton;

// The sheet that asks which orders to send: one row per offered order with a
// round tick mark, "Отмена" and "Далее". It rises from the bottom of the
// window over a dimmed backdrop, like the action sheet, and nothing behind it
// gets input until it closes. It deletes itself once it has finished.
class OrderPickerSheet : public BottomSheet
{
    Q_OBJECT

public:
    using Row = OrderPickerRow;
    using Resolver = OrderPickerResolver;

    // The rows for the offered orders, in their order. An order counts as
    // already sent by its entry in `orderHasSentPhotos`, or without one by its
    // status; only an entry keeps it from being ticked at first. Photos that
    // may have been sent (`maybeSentOf`), and those the order already has
    // from another path (`sentElsewhereOf`), are shown apart and count for
    // nothing else: not for the count, the minimum or the first ticks. The
    // count is of `photosOf` until the sheet has counted the files on disk.
    static QList<Row> rowsFor(const QList<Order> &offered,
                              const std::function<QStringList(const QString &orderId)> &photosOf,
                              const QHash<QString, bool> &orderHasSentPhotos,
                              const std::function<qsizetype(const QString &orderId)> &maybeSentOf = {},
                              const std::function<QStringList(const QString &orderId)> &sentElsewhereOf = {});

    // The row of an order a delivery under way holds: it reads
    // "отправляется" and cannot be ticked.
    static void markSending(Row &row);

    // Creates the sheet over `window`'s top-level widget and shows it. Without
    // `resolve`, maybe-sent photos are shown but cannot be answered.
    OrderPickerSheet(QWidget *window, QList<Row> rows, Resolver resolve = {});
    ~OrderPickerSheet() override;

    // Shows a sheet and resolves with the ticked order ids in the order they
    // were ticked, or with none when it was cancelled, dismissed by a tap
    // outside or Escape, or taken down with its window.
    static QCoro::Task<QStringList> pick(QWidget *window, QList<Row> rows, Resolver resolve = {});

    const QStringList &tickedIds() const;
    QListView *list() const { return m_list; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *nextButton() const { return m_next; }
    // The tick mark's tap area of a row, in the list's viewport.
    QRect markRect(int row) const;
    // A button of the maybe-sent band ("Считать отправленными" when
    // `countAsSent`), in the list's viewport; empty when the row has none.
    QRect resolveButtonRect(int row, bool countAsSent) const { return m_band->buttonRect(row, countAsSent); }

    // Closes the sheet with no orders.
    void dismiss() override;

Q_SIGNALS:
    // Emitted exactly once, after the sheet has been hidden; empty unless
    // "Далее" closed it.
    void finished(const QStringList &orderIds);

protected:
    void layoutPanel() override;
    QList<QWidget *> focusChain() const override;
    void focusMoving(QWidget *target, bool forward) override;
    void closing() override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void buildPanel();
    void updateNextButton();
    void finish(QStringList orderIds);

    OrderPickerBand *m_band = nullptr;
    OrderPickerCounter *m_counter = nullptr;
    OrderPickerModel *m_model = nullptr;
    OrderPickerDelegate *m_delegate = nullptr;
    QWidget *m_panel = nullptr;
    QWidget *m_title = nullptr;
    QListView *m_list = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_next = nullptr;
};

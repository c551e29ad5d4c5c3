#pragma once

#include "screens/send/order_picker_model.h"

#include <QObject>
#include <QRect>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class OrderPickerDelegate;
class QListView;

// Records the photographer's answer for an order's maybe-sent photos: they
// count as sent (`countAsSent`) or go out again with the next run. Answers
// the order's row as it reads now, or none when the answer could not be
// recorded.
using OrderPickerResolver =
        std::function<QCoro::Task<std::optional<OrderPickerRow>>(QString orderId, bool countAsSent)>;

// The picker's answers for maybe-sent photos: the two buttons of a row's
// band, by mouse and keyboard, and the resolver behind them. Without a
// resolver the band shows its count and nothing answers.
class OrderPickerBand : public QObject
{
    Q_OBJECT
public:
    OrderPickerBand(OrderPickerResolver resolve, OrderPickerModel *model, OrderPickerDelegate *delegate,
                    QListView *list, QObject *parent);

    // A button of a row's band, in the list's viewport; empty when it has none.
    QRect buttonRect(int row, bool countAsSent) const;

    // Tab and Shift+Tab inside the focused row: true while the keyboard stays
    // on the row or its buttons, false when it leaves the list.
    bool focusStep(bool next);
    // Shift+Tab back into the list lands on the last button, as Tab left it.
    void enteredBackwards();
    // Space or Enter on the list: true when a button had the keyboard.
    bool press();

    // The sheet has closed: answers that arrive later change nothing.
    void stop() { m_stopped = true; }

Q_SIGNALS:
    // Rows changed height: the sheet lays itself out again.
    void rowsResized();

private:
    QCoro::Task<> record(int row, bool countAsSent);
    bool hasButtons(int row) const;
    bool currentHasButtons() const;
    void setFocusedButton(int which);

    OrderPickerResolver m_resolve;
    OrderPickerModel *m_model;
    OrderPickerDelegate *m_delegate;
    QListView *m_list;
    int m_focusedButton = -1; // as OrderPickerDelegate::setFocusedButton
    bool m_stopped = false;
};

#pragma once

#include <QPushButton>
#include <QTimer>

#include <qcoro/qcorotask.h>

class EventProvider;
class OrderProvider;

// The event picker at the left of the gallery's toolbar. Three faces: loading
// (a spinner, not pressable), failed (red, pressing retries), and the chosen
// event's name (pressing opens the event sheet; disabled while there are no
// events). Choosing another event selects it and loads its orders; the same
// event, "Отмена" or a tap outside changes nothing.
class EventPicker : public QPushButton
{
    Q_OBJECT
public:
    EventPicker(EventProvider &events, OrderProvider &orders, QWidget *parent = nullptr);

    enum class Face { Loading, Failed, Choose };
    Face face() const { return m_face; }

    QCoro::Task<> showEventSheet();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();
    void press();

    EventProvider &m_events;
    OrderProvider &m_orders;
    Face m_face = Face::Choose;
    QTimer m_spinner;
    int m_spinnerAngle = 0;
};

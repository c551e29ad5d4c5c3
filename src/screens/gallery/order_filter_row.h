#pragma once

#include <QAbstractButton>
#include <QWidget>

class GalleryState;
class OrderProvider;
class QHBoxLayout;
class QScrollArea;

// One chip of the order filter row.
class FilterChip : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Kind { All, Order };
    FilterChip(Kind kind, const QString &text, int width, QWidget *parent = nullptr);

    void setChosen(bool chosen);
    bool isChosen() const { return m_chosen; }
    QSize sizeHint() const override { return QSize(m_width, 36); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Kind m_kind;
    int m_width;
    bool m_chosen = false;
};

// The row above the grid that narrows it to one order's photos: the chip
// "Все" in place, then one chip per order of the panel's list in a strip
// that scrolls sideways. Hidden while the panel has no orders.
class OrderFilterRow : public QWidget
{
    Q_OBJECT
public:
    OrderFilterRow(const OrderProvider &orders, GalleryState &state, QWidget *parent = nullptr);

    FilterChip *allChip() const { return m_all; }
    // The order chips, in the panel's order.
    QList<FilterChip *> orderChips() const { return m_chips; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void rebuild();
    void markChosen();

    const OrderProvider &m_orders;
    GalleryState &m_state;
    FilterChip *m_all = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_strip = nullptr;
    QHBoxLayout *m_stripLayout = nullptr;
    QList<FilterChip *> m_chips;
    QStringList m_ids;
};

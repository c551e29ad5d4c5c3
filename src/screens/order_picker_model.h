#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QSet>
#include <QStringList>

// One order offered for sending, as the picker shows it.
struct OrderPickerRow
{
    QString orderId;
    QString description;
    qsizetype photoCount = 0; // marked photos not delivered yet
    bool hasPhotos = false;
    bool alreadySent = false;
    bool enabled = false;        // the whole row reacts, not only its tick mark
    bool initiallyTicked = false;

    friend bool operator==(const OrderPickerRow &, const OrderPickerRow &) = default;
};

// The picker's rows and the ticked order ids, in the order they were ticked.
// A toggle repaints one row only, so hundreds of orders stay quick.
class OrderPickerModel : public QAbstractListModel
{
    Q_OBJECT
public:
    explicit OrderPickerModel(QList<OrderPickerRow> rows, QObject *parent = nullptr);

    const OrderPickerRow &row(int index) const { return m_rows.at(index); }
    bool isTicked(int index) const { return m_ticked.contains(m_rows.at(index).orderId); }
    const QStringList &tickedIds() const { return m_tickedIds; }

    // A tap on the tick mark works whenever the order has photos; a tap on
    // the rest of the row only when the row is enabled. False when nothing
    // changed.
    bool tapMark(int index);
    bool tapRow(int index);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    static QString countText(const OrderPickerRow &row);

Q_SIGNALS:
    void tickedChanged();

private:
    void toggle(int index);

    QList<OrderPickerRow> m_rows;
    QStringList m_tickedIds;
    QSet<QString> m_ticked;
};

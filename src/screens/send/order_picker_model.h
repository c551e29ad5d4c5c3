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
    bool enabled = false; // the whole row reacts, not only its tick mark
    bool initiallyTicked = false;
    // Photos whose registration went out without a recorded answer: the
    // customer may have been told about them already. They are not part of
    // `photoCount` until the photographer decides what they are.
    qsizetype maybeSentCount = 0;
    // A delivery under way holds the order: shown as "отправляется", never
    // chosen a second time.
    bool sending = false;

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

    // While the photographer's decision on an order's maybe-sent photos is
    // being recorded, its buttons do not react.
    bool isResolving(int index) const { return m_resolving.contains(m_rows.at(index).orderId); }
    bool isAnyResolving() const { return !m_resolving.isEmpty(); }
    void setResolving(const QString &orderId, bool resolving);
    // Every row of the order takes `updated` (its id stays). The tick stays as
    // the photographer left it, unless the order has no photos any more.
    void updateOrder(const QString &orderId, OrderPickerRow updated);
    bool hasMaybeSent() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    static QString countText(const OrderPickerRow &row);
    static QString maybeSentText(const OrderPickerRow &row);

Q_SIGNALS:
    void tickedChanged();
    void resolvingChanged();

private:
    void toggle(int index);
    void rowsOfOrderChanged(const QString &orderId);

    QList<OrderPickerRow> m_rows;
    QStringList m_tickedIds;
    QSet<QString> m_ticked;
    QSet<QString> m_resolving;
};

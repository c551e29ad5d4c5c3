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
    // Marked photos not delivered yet, less those the order already has from
    // another copy; files gone from disk drop out once counted.
    qsizetype photoCount = 0;
    // The paths behind `photoCount` while the files on disk are still being
    // counted (off the UI thread: a share may be slow); empty once they are.
    QStringList uncountedPhotos;
    bool hasPhotos = false;
    bool alreadySent = false;
    bool enabled = false; // the whole row reacts, not only its tick mark
    bool initiallyTicked = false;
    // Photos whose registration went out without a recorded answer: the
    // customer may have been told about them already. They are not part of
    // `photoCount` until the photographer decides what they are.
    qsizetype maybeSentCount = 0;
    // Photos still to deliver whose picture the order already has from
    // another path (a card copied twice): a delivery leaves them out, so they
    // are shown apart and count for nothing else.
    qsizetype sentElsewhereCount = 0;
    // A delivery under way holds the order: shown as "отправляется", never
    // chosen a second time.
    bool sending = false;

    // Sets the photos to send and what follows from them: whether the
    // order has any, and whether the whole row reacts.
    void setPhotoCount(qsizetype count);
    // A delivery takes an order only with enough photos to send; below that
    // it cannot be ticked.
    bool isChoosable() const;
    // How many more photos the order needs to be sent; 0 for an order with
    // none at all, or with enough.
    qsizetype photosShort() const;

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

    // A tap on the tick mark works whenever the order can be chosen; a tap
    // on the rest of the row only when the row is enabled. False when nothing
    // changed.
    bool tapMark(int index);
    bool tapRow(int index);

    // While the photographer's decision on an order's maybe-sent photos is
    // being recorded, its buttons do not react.
    bool isResolving(int index) const { return m_resolving.contains(m_rows.at(index).orderId); }
    bool isAnyResolving() const { return !m_resolving.isEmpty(); }
    void setResolving(const QString &orderId, bool resolving);
    // Every row of the order takes `updated` (its id stays). The tick stays as
    // the photographer left it, unless the order cannot be chosen any more.
    // Photos left to count are announced by `photosToCount`.
    void updateOrder(const QString &orderId, OrderPickerRow updated);
    // The files of `photos` found on disk, for the rows of the order still
    // counting exactly these; an answer for photos since replaced is dropped.
    void setCounted(const QString &orderId, const QStringList &photos, qsizetype existing);
    bool isCounting(int index) const { return !m_rows.at(index).uncountedPhotos.isEmpty(); }
    // Some row is taller than the rest: it has a band or a line below.
    bool hasTallRows() const;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    static QString countText(const OrderPickerRow &row);
    static QString maybeSentText(const OrderPickerRow &row);
    // Empty unless the order has too few photos to be sent.
    static QString shortText(const OrderPickerRow &row);
    static QString sentElsewhereText(const OrderPickerRow &row);

Q_SIGNALS:
    void tickedChanged();
    void resolvingChanged();
    void photosToCount(const QString &orderId, const QStringList &photos);

private:
    void toggle(int index);
    // Drops the tick of an order that cannot be chosen; true when it went.
    bool untickIfNotChoosable(const OrderPickerRow &row);
    void rowsOfOrderChanged(const QString &orderId);

    QList<OrderPickerRow> m_rows;
    QStringList m_tickedIds;
    QSet<QString> m_ticked;
    QSet<QString> m_resolving;
};

#pragma once

#include "models/ordered_path_set.h"
#include "services/local_db_service.h"
#include "common/result.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <map>
#include <optional>

class PhotoIdentityIndex;

// The photos chosen for each order, with what the delivery learnt about each
// link of a photo to an order (its status and the server's photo id). Every
// choice is written through to the link database; the database is what the
// next start believes.
class PhotoSetProvider : public QObject
{
    Q_OBJECT
public:
    static constexpr int statusChosen = 0;
    static constexpr int statusDelivered = 1;

    explicit PhotoSetProvider(LocalDbService &database, QObject *parent = nullptr);

    // Replaces everything with what the database holds. A failure is logged;
    // what was already replaced stays replaced, and listeners are told.
    QCoro::Task<> loadPhotoSets();

    // Adds or removes one photo of an order and writes it through without
    // waiting. A failed write is only logged. An order a delivery holds is
    // left as it is.
    void togglePhotoSelection(const QString &orderId, const QString &photoPath);

    // Orders whose photos a delivery has taken: their choices cannot change
    // until the delivery lets them go. Listeners hear of a change.
    void setHeldOrders(const QStringList &orderIds);
    bool isHeld(const QString &orderId) const { return m_held.contains(orderId); }
    QStringList heldOrders() const { return m_held.values(); }

    // Adds the paths the order does not hold yet, writing each before the
    // next. The first failed write ends it; paths added so far stay.
    QCoro::Task<Status> syncPhotosFromGallery(QString orderId, QStringList photoPaths);

    // The order's photos in the order they were chosen; empty for an order
    // without any. Valid until the next load.
    const OrderedPathSet &selectedPhotos(const QString &orderId) const;
    std::optional<QString> photoIdForLink(const QString &orderId, const QString &path) const;
    // statusChosen when nothing is known about the link.
    int status(const QString &orderId, const QString &path) const;
    // The order's photos that still have to be delivered.
    QStringList selectedUnuploadedPhotos(const QString &orderId) const;
    // Orders that have a set, in the order they got it.
    const QStringList &orderIds() const { return m_orderIds; }

    // Photos of the order whose registration went out without an answer
    // being recorded (the program died, the connection broke, the time ran
    // out): they may have reached the customer. They are not sent again
    // until the photographer says what they are.
    QStringList maybeSentPhotos(const QString &orderId) const;

    // Other paths that hold the same picture as a photo of the shown folder
    // (a card copied twice), as the photos' fingerprints say. A picture goes
    // to an order once, whichever of its copies was chosen.
    void setTwins(QHash<QString, QStringList> twinsByPath);
    // From now on the twins are those the index finds.
    void followTwins(const PhotoIdentityIndex &index);
    // The copy of this photo that the order already has delivered, or whose
    // registration went out; empty when there is none.
    QString twinSentFrom(const QString &orderId, const QString &path) const;
    // The order's photos still to deliver, parted: those a delivery sends,
    // and those whose picture the order already has from another path,
    // which it leaves out.
    struct PhotosToSend
    {
        QStringList photos;
        QStringList sentElsewhere;
    };
    PhotosToSend photosToSend(const QString &orderId) const;
    QStringList photosSentElsewhere(const QString &orderId) const { return photosToSend(orderId).sentElsewhere; }

    // Written, and committed, before a registration naming these photos
    // goes out; from then on they count as possibly sent.
    QCoro::Task<Status> journalRegistration(QString orderId, QList<JournalEntry> entries);
    // The outcome of a registration whose answer could be read, for the
    // photos it named: ids[i] is the id the backend gave paths[i], and makes
    // the photo delivered; without one it stays unsent. Their journal rows
    // go in the same transaction; listeners hear once. On a failed write the
    // journal still stands, in memory as in the file.
    QCoro::Task<Status> recordDelivery(QString orderId, QStringList paths, QList<std::optional<QString>> ids);
    // The photographer's word on possibly sent photos: counted as sent
    // (status 1 without an id) or as unsent, to go out with the next run.
    QCoro::Task<Status> resolveMaybeSent(QString orderId, bool countAsSent);

Q_SIGNALS:
    // After every change. A view of thousands of photos listens to
    // photosChanged() instead where it can: it names the links a change
    // touched, for one order, or for every order when its id is empty (the
    // copies of photos changed). A change that comes without it (a load) may
    // touch anything.
    void changed();
    void photosChanged(const QString &orderId, const QStringList &paths);

private:
    OrderedPathSet &selectionOf(const QString &orderId);

    LocalDbService &m_database;
    // A map whose elements never move, so references handed out stay valid
    // while other orders are added.
    std::map<QString, OrderedPathSet> m_selectedPhotosByOrder;
    QStringList m_orderIds;
    QHash<PhotoLinkKey, QString> m_photoIdByLink;
    QHash<PhotoLinkKey, int> m_statusByLink;
    std::map<QString, OrderedPathSet> m_maybeSent;
    QSet<QString> m_held;
    QHash<QString, QStringList> m_twins;
};

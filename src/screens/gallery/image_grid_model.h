#pragma once

#include "models/order.h"

#include <QAbstractListModel>
#include <QHash>
#include <QStringList>

#include <optional>

class GalleryProvider;
class GalleryState;
class OrderProvider;
class PhotoSetProvider;

// The photos the gallery grid shows, with each tile's marks as roles. Without
// a filter order: the folder's images, then the photos of the panel order
// that lie outside the folder and still exist. With a filter order: the
// folder's images of that order. Marks are worked out when a tile is drawn,
// so a tick repaints one tile and a folder of thousands costs nothing until
// its tiles come into view.
class ImageGridModel : public QAbstractListModel
{
    Q_OBJECT
public:
    ImageGridModel(const GalleryProvider &gallery, const OrderProvider &orders, const PhotoSetProvider &photoSets,
                   const GalleryState &state, QObject *parent = nullptr);

    // Works the list and the marks out again. Rows are inserted and removed
    // only where the list changed, and tiles repainted only when something
    // they show did.
    void refresh();
    // The given photos' tiles changed (a tick): repaints those alone.
    void photosChanged(const QStringList &paths);

    const QStringList &shownPaths() const { return m_shown; }
    int rowOf(const QString &path) const { return m_rowOf.value(path, -1); }
    // The panel order as it stood at the last refresh.
    const std::optional<Order> &panelOrder() const { return m_context.panelOrder; }

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    // The path with "/" for separators and no "." or ".." steps, as both the
    // folder and a photo are compared.
    static QString normalized(const QString &path);

Q_SIGNALS:
    // A check of the order's photos from outside the folder found something
    // other than the list shows: time for another refresh.
    void outsideFilesChecked();

private:
    struct OutsideFile
    {
        QString path;
        std::optional<qint64> version; // none: no such file
        QString error;
    };

    void replaceRows(QStringList next);
    void checkOutsideLater(const QStringList &paths);

    struct Context
    {
        std::optional<Order> panelOrder;
        std::optional<QString> filterOrderId;
        std::optional<QString> relevantOrderId; // the panel order, else the filter order
        bool orderIsSent = false;
        std::optional<QString> folder; // normalised
        QHash<QString, qint64> statuses;

        bool sameMarks(const Context &other) const;
    };

    Context currentContext() const;
    QStringList shownList(const Context &context);
    bool isOutsideFolder(const QString &path) const;
    QString spokenText(const QString &path) const;
    // Ticked for the panel order, as the photo sets hold it.
    bool isTicked(const QString &path) const;
    // The copy of the photo that went to the panel or filter order from
    // elsewhere; empty when none did.
    QString twinSentFrom(const QString &path) const;
    static QString sentFromText(const QString &twin);

    const GalleryProvider &m_gallery;
    const OrderProvider &m_orders;
    const PhotoSetProvider &m_photoSets;
    const GalleryState &m_state;
    Context m_context;
    QStringList m_shown;
    QHash<QString, int> m_rowOf;
    // The folder's versions the rows were last told about.
    QHash<QString, qint64> m_versionsSeen;
    // Photos from outside the folder as the last check found them.
    QHash<QString, std::optional<qint64>> m_outsideVersions;
    bool m_checking = false;
    QStringList m_checkAgain;
};

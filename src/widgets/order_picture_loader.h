#pragma once

#include <QCache>
#include <QImage>
#include <QNetworkAccessManager>
#include <QObject>
#include <QSet>

class QNetworkReply;

// The pictures of order cards: fetched over HTTP(S) when a card first needs
// one, decoded off the UI thread at the size cards draw them, and kept in a
// cache bounded in bytes. Any other scheme is never fetched.
//
// Replies and decodes are tied to this object with plain signal connections,
// so nothing touches it after it is gone (it goes with the orders panel).
class OrderPictureLoader : public QObject
{
    Q_OBJECT
public:
    enum class State { Loading, Ready, Failed };

    explicit OrderPictureLoader(QObject *parent = nullptr);

    // Starts a fetch on first request; the picture arrives through
    // pictureChanged().
    State request(const QString &url);
    QImage picture(const QString &url) const;

    // Longest side a picture is decoded to.
    static constexpr int decodeSize = 480;
    static bool isFetchable(const QString &url);

Q_SIGNALS:
    void pictureChanged(const QString &url);

private:
    void fetched(QNetworkReply *reply, const QString &url);
    void decoded(const QString &url, const QImage &image);

    QNetworkAccessManager m_network;
    QCache<QString, QImage> m_pictures; // cost in bytes
    QSet<QString> m_loading;
    QSet<QString> m_failed;
};

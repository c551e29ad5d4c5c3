#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Holds the backend's random secret (kept in <dataDir>/secret so that tokens
// and upload URLs stay valid across restarts) and makes and checks the two
// kinds of signed values: access tokens and pre-signed bucket PUT URLs.
class DemoSigner
{
public:
    explicit DemoSigner(const QString &dataDir);

    // "demo.<nonce>.<base64url mac>", bound to the seeded photographer.
    QString issueToken() const;
    bool isValidToken(QByteArrayView token) const;

    // Lower-case hex HMAC-SHA256 over "PUT\n<key>\n<expires>".
    QByteArray uploadSignature(const QString &key, qint64 expires) const;
    bool isValidUploadSignature(const QString &key, qint64 expires, QByteArrayView signature) const;

    // Compares in time independent of where the inputs differ.
    static bool equalConstantTime(QByteArrayView a, QByteArrayView b);

private:
    QByteArray mac(QByteArrayView message) const;

    QByteArray m_secret;
};

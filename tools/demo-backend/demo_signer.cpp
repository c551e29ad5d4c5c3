/*
 * Derives every signed value from one HMAC-SHA256 key. loadOrCreateSecret reuses the hex key
 * stored in <dataDir>/secret when it decodes to at least 32 bytes, and otherwise makes and saves a
 * fresh one. Tokens and upload signatures are both macs over a fixed message layout under that
 * key. Each check recomputes the expected mac and compares it with equalConstantTime.
 */
#include "demo_signer.h"

#include <QDir>
#include <QFile>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QSaveFile>

namespace {

constexpr qsizetype secretBytes = 32;
constexpr QByteArrayView tokenPrefix = "demo";
constexpr QByteArrayView tokenSubject = "party:101:";

QByteArray randomBytes(qsizetype count)
{
    QByteArray bytes(count, Qt::Uninitialized);
    QRandomGenerator::system()->generate(bytes.begin(), bytes.end());
    return bytes;
}

QByteArray loadOrCreateSecret(const QString &dataDir)
{
    const QString path = dataDir + QStringLiteral("/secret");
    QFile existing(path);
    if (existing.open(QIODevice::ReadOnly)) {
        // A file that decodes to fewer than secretBytes falls through to a new secret, which turns
        // every earlier token and upload URL invalid.
        const QByteArray secret = QByteArray::fromHex(existing.readAll().trimmed());
        if (secret.size() >= secretBytes)
            return secret;
    }

    const QByteArray secret = randomBytes(secretBytes);
    QDir().mkpath(dataDir);
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(secret.toHex());
        // Permissions are set only after commit, because QSaveFile writes to a temporary file and
        // puts it at path only when committed.
        if (file.commit())
            QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    // Without a writable data folder the secret lives for this run only; tokens
    // then stop working after a restart, which is harmless for a stand-in.
    return secret;
}

} // namespace

DemoSigner::DemoSigner(const QString &dataDir) : m_secret(loadOrCreateSecret(dataDir))
{
}

QString DemoSigner::issueToken() const
{
    const QByteArray nonce = randomBytes(16).toHex();
    const QByteArray tag = mac(tokenSubject.toByteArray() + nonce)
                                   .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    // The result has three dot-separated parts: "demo", 32 hex characters of nonce, and 43
    // base64url characters for the 32-byte mac with its padding dropped.
    return QString::fromLatin1(tokenPrefix.toByteArray() + '.' + nonce + '.' + tag);
}

bool DemoSigner::isValidToken(QByteArrayView token) const
{
    const QList<QByteArray> parts = token.toByteArray().split('.');
    // Only the nonce comes from the token; the subject is fixed here, so a tag is accepted only if
    // it was made over this same subject.
    if (parts.size() != 3 || parts[0] != tokenPrefix || parts[1].isEmpty())
        return false;
    const QByteArray expected = mac(tokenSubject.toByteArray() + parts[1])
                                        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    return equalConstantTime(parts[2], expected);
}

QByteArray DemoSigner::uploadSignature(const QString &key, qint64 expires) const
{
    return mac("PUT\n" + key.toUtf8() + '\n' + QByteArray::number(expires)).toHex();
}

bool DemoSigner::isValidUploadSignature(const QString &key, qint64 expires, QByteArrayView signature) const
{
    return equalConstantTime(signature, uploadSignature(key, expires));
}

bool DemoSigner::equalConstantTime(QByteArrayView a, QByteArrayView b)
{
    // Unequal lengths return at once, so timing can reveal only the length, never where the
    // contents differ.
    if (a.size() != b.size())
        return false;
    unsigned char difference = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

QByteArray DemoSigner::mac(QByteArrayView message) const
{
    return QMessageAuthenticationCode::hash(message.toByteArray(), m_secret, QCryptographicHash::Sha256);
}

#pragma once

#include "common/result.h"

#include <QString>

#include <optional>

#include <qcoro/qcorotask.h>

// Entries in the operating system's secure credential store (Secret Service,
// Credential Manager). There is no plain-text fallback: where no secure store
// is reachable, every operation fails.
class TokenStore
{
public:
    static constexpr auto defaultServiceName = "kvirl";

    explicit TokenStore(QString serviceName = QString::fromLatin1(defaultServiceName))
        : m_serviceName(std::move(serviceName))
    {
    }

    const QString &serviceName() const { return m_serviceName; }

    // None when the entry does not exist.
    QCoro::Task<Result<std::optional<QString>>> read(QString key) const;
    QCoro::Task<Status> write(QString key, QString value) const;
    // Removing an entry that does not exist succeeds.
    QCoro::Task<Status> remove(QString key) const;

private:
    QString m_serviceName;
};

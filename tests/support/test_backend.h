#pragma once

#include "demo_backend.h"
#include "services/endpoints.h"

#include <QTemporaryDir>
#include <QTest>

struct TemporaryDataDir
{
    QTemporaryDir dataDir;
};

// The stand-in backend on a free loopback port, in this process, with its own
// data folder, and the endpoint settings that point at it.
class TestBackend : private TemporaryDataDir, public DemoBackend
{
public:
    TestBackend() : DemoBackend(dataDir.path())
    {
        if (!listen())
            qFatal("the stand-in backend did not start");
    }

    Endpoints endpoints() const
    {
        const QString base = baseUrl();
        return Endpoints{base + QStringLiteral("/api/my-party"),
                         base + QStringLiteral("/api/my-events"),
                         base + QStringLiteral("/functions/orders"),
                         base + QStringLiteral("/functions/otp"),
                         base + QStringLiteral("/functions/photos"),
                         base + QStringLiteral("/functions/photo-sets"),
                         QStringLiteral("kvirl_test_bot")};
    }

    // The requests one route received, in order.
    QList<RecordedRequest> requestsOf(const QString &route) const
    {
        QList<RecordedRequest> found;
        for (const RecordedRequest &r : requests()) {
            if (r.route == route)
                found.append(r);
        }
        return found;
    }

    static QByteArray header(const RecordedRequest &request, const QByteArray &name)
    {
        for (const auto &[key, value] : request.headers) {
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        }
        return {};
    }
};

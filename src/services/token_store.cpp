#include "token_store.h"

#include <qt6keychain/keychain.h>

#include <qcoro/qcorosignal.h>

using namespace Qt::StringLiterals;

namespace {

// Runs a configured job to its end. The job is owned here, not by itself, so
// that its result can be read after it finished.
template<typename JobT>
QCoro::Task<std::unique_ptr<JobT, void (*)(JobT *)>> run(JobT *raw)
{
    std::unique_ptr<JobT, void (*)(JobT *)> job(raw, [](JobT *j) { j->deleteLater(); });
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    // A job may finish inside start() on some back ends; don't wait for a
    // signal that has already gone.
    bool finished = false;
    QObject::connect(job.get(), &QKeychain::Job::finished, job.get(), [&finished] { finished = true; });
    job->start();
    if (!finished)
        co_await qCoro(job.get(), &QKeychain::Job::finished);
    co_return job;
}

QString describe(const QKeychain::Job &job)
{
    return u"Credential store error %1: %2"_s.arg(int(job.error())).arg(job.errorString());
}

// The name of a key's entry in the store. Secret Service and KWallet keep
// each service's entries apart; Windows Credential Manager has one list of
// generic credentials per user, named by the key alone, where some other
// program's "jwt_token" would be taken for this one's (and this one's handed
// to it). There the service name goes in front.
QString entryName([[maybe_unused]] const QString &serviceName, const QString &key)
{
#if defined(Q_OS_WIN)
    return serviceName + u'/' + key;
#else
    return key;
#endif
}

} // namespace

QCoro::Task<Result<std::optional<QString>>> TokenStore::read(QString key) const
{
    auto *raw = new QKeychain::ReadPasswordJob(m_serviceName);
    raw->setKey(entryName(m_serviceName, key));
    const auto job = co_await run(raw);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::optional<QString>();
    if (job->error() != QKeychain::NoError)
        co_return Result<std::optional<QString>>::failure(describe(*job));
    co_return std::optional<QString>(job->textData());
}

QCoro::Task<Status> TokenStore::write(QString key, QString value) const
{
    auto *raw = new QKeychain::WritePasswordJob(m_serviceName);
    raw->setKey(entryName(m_serviceName, key));
    raw->setTextData(value);
    const auto job = co_await run(raw);
    if (job->error() != QKeychain::NoError)
        co_return Status::failure(describe(*job));
    co_return Status();
}

QCoro::Task<Status> TokenStore::remove(QString key) const
{
    auto *raw = new QKeychain::DeletePasswordJob(m_serviceName);
    raw->setKey(entryName(m_serviceName, key));
    const auto job = co_await run(raw);
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        co_return Status::failure(describe(*job));
    co_return Status();
}

#include "screens/send/order_picker_counter.h"

#include "common/start_task.h"
#include "screens/send/order_picker_model.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QPointer>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent>

#include <qcoro/qcorofuture.h>

namespace {

// Workers of their own: a share that stops answering holds these, not the
// pool Qt paints with. Never waited for but at the program's end.
QThreadPool *countingPool()
{
    static QThreadPool *pool = [] {
        auto *threads = new QThreadPool(QCoreApplication::instance());
        threads->setMaxThreadCount(4);
        return threads;
    }();
    return pool;
}

} // namespace

OrderPickerCounter::OrderPickerCounter(OrderPickerModel *model, QObject *parent)
    : QObject(parent)
    , m_model(model)
{
    connect(m_model, &OrderPickerModel::photosToCount, this,
            [this](const QString &orderId, const QStringList &photos) { startTask(count(orderId, photos)); });
    // The backend may list an order twice: it is counted once.
    QSet<QString> asked;
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const OrderPickerRow &row = m_model->row(i);
        if (!row.uncountedPhotos.isEmpty() && !asked.contains(row.orderId)) {
            asked.insert(row.orderId);
            startTask(count(row.orderId, row.uncountedPhotos));
        }
    }
}

OrderPickerCounter::~OrderPickerCounter()
{
    stop();
}

void OrderPickerCounter::stop()
{
    m_stopped->store(true);
}

QCoro::Task<> OrderPickerCounter::count(QString orderId, QStringList photos)
{
    QPointer self(this);
    const std::shared_ptr<std::atomic_bool> stopped = m_stopped;
    // Started apart from the wait: a lambda inside a co_await expression
    // does not outlive the suspension with every compiler.
    QFuture<qsizetype> counting = QtConcurrent::run(countingPool(), [photos, stopped] {
        qsizetype found = 0;
        for (const QString &path : photos) {
            if (stopped->load())
                break;
            found += QFileInfo::exists(path) ? 1 : 0;
        }
        return found;
    });
    const qsizetype existing = co_await counting;
    if (!self || m_stopped->load())
        co_return;
    m_model->setCounted(orderId, photos, existing);
}

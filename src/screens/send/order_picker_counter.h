#pragma once

#include <QObject>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <atomic>
#include <memory>

class OrderPickerModel;

// Counts which of each order's photos to send are still on disk, so that a
// file deleted since it was ticked is not counted towards a delivery. The
// files are asked off the UI thread, one order at a time per worker (an
// order may have hundreds on a slow share); each row takes its answer when it
// comes.
class OrderPickerCounter : public QObject
{
    Q_OBJECT
public:
    // Starts with every row still counting, then follows the model's rows
    // as they are replaced.
    OrderPickerCounter(OrderPickerModel *model, QObject *parent);
    ~OrderPickerCounter() override;

    // The answers still to come change nothing; work under way ends after
    // the file it is at.
    void stop();

private:
    QCoro::Task<> count(QString orderId, QStringList photos);

    OrderPickerModel *m_model;
    std::shared_ptr<std::atomic_bool> m_stopped = std::make_shared<std::atomic_bool>(false);
};

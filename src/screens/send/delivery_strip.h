#pragma once

#include "delivery/send_progress.h"

#include <QFrame>

class QLabel;
class QProgressBar;
class QPushButton;

// A delivery put out of the way, in the main window's top bar: its line
// ("Отправка: заказ 3 из 7 · 34 из 120 фото · ~12 мин"), a thin bar of the
// bytes sent, "Показать" and "Остановить"; once the run has ended, its
// closing words with "Показать результаты". Hidden while there is nothing
// to show.
class DeliveryStrip : public QFrame
{
    Q_OBJECT
public:
    explicit DeliveryStrip(QWidget *parent = nullptr);

    void showRunning(const SendProgress &progress);
    void setProgress(const SendProgress &progress);
    void showStopping();
    void showEnded(int orders, int failed, bool stopped);

    QString text() const;
    double barFraction() const;
    QPushButton *showButton() const { return m_show; }
    QPushButton *stopButton() const { return m_stop; }
    QPushButton *resultsButton() const { return m_results; }

Q_SIGNALS:
    void showRequested();
    void stopRequested();
    void resultsRequested();

private:
    QLabel *m_line = nullptr;
    QProgressBar *m_bar = nullptr;
    QPushButton *m_show = nullptr;
    QPushButton *m_stop = nullptr;
    QPushButton *m_results = nullptr;
};

#pragma once

#include "delivery/send_progress.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

// Shows a delivery run as it goes: a bar, the run's status line, the share
// done with the photo count and the order being worked on, and a button to
// stop. Neither Escape nor the window's close button closes it; its owner
// does, with dismiss(), once the run has ended.
class SendProgressDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SendProgressDialog(QWidget *parent);

    void setProgress(const SendProgress &progress);
    void dismiss();

    // The bar's fill, 0..1 (a fraction outside it or not a number is clamped).
    static double clampedFraction(double progress);
    static QString statusLine(const QString &status);
    static QString percentLine(const SendProgress &progress);

    QString statusText() const;
    QString percentText() const;
    QString orderText() const; // empty while no order is set
    double barFraction() const;
    QPushButton *stopButton() const { return m_stop; }

public Q_SLOTS:
    void reject() override;
    // The button turns to "Останавливаем…" and stays disabled.
    void showStopping();

Q_SIGNALS:
    void stopRequested();

private:
    QProgressBar *m_bar = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_percent = nullptr;
    QLabel *m_order = nullptr;
    QPushButton *m_stop = nullptr;
    bool m_dismissing = false;
};

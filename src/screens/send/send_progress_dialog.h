#pragma once

#include "delivery/send_progress.h"

#include <QDialog>

class QLabel;
class QProgressBar;
class QPushButton;

// Shows a delivery run as it goes: a bar, the run's status line, the share
// done with the photo count, the bytes sent with the rate and the time left,
// the order being worked on, and buttons to stop and to put it away. It
// does not hold the window: the photographer may work on beside it, and the
// window can be closed while it shows. Escape and its own close button put
// it away like "Свернуть"; its owner closes it with dismiss().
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
    QString bytesText() const; // empty while nothing is known of the bytes
    double barFraction() const;
    QPushButton *stopButton() const { return m_stop; }
    QPushButton *minimizeButton() const { return m_minimize; }

public Q_SLOTS:
    void reject() override;
    // The button turns to "Останавливаем…" and stays disabled.
    void showStopping();

Q_SIGNALS:
    void stopRequested();
    // "Свернуть", Escape or the dialog's close button: the run goes on in
    // the main window's strip.
    void minimizeRequested();

private:
    QProgressBar *m_bar = nullptr;
    QLabel *m_status = nullptr;
    QLabel *m_percent = nullptr;
    QLabel *m_order = nullptr;
    QLabel *m_bytes = nullptr;
    QPushButton *m_stop = nullptr;
    QPushButton *m_minimize = nullptr;
    bool m_dismissing = false;
};

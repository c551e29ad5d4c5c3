#pragma once

#include <QObject>

// A stop asked for once and kept. Steps look at it before they start; a wait
// under way hears it (waitForSignal on stopped()), so a long pause ends as
// soon as the stop comes rather than at the next look.
class StopFlag : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    bool isStopped() const { return m_stopped; }

    void stop()
    {
        if (m_stopped)
            return;
        m_stopped = true;
        Q_EMIT stopped();
    }

Q_SIGNALS:
    void stopped();

private:
    bool m_stopped = false;
};

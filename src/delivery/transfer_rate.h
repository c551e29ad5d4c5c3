#pragma once

#include <QtGlobal>

#include <deque>
#include <optional>
#include <utility>

// The rate of a transfer over its last seconds, from the running count of
// bytes sent; none until the count has moved over long enough to tell.
class TransferRate
{
public:
    static constexpr qint64 windowMs = 10'000;
    static constexpr qint64 leastSpanMs = 2'000;

    // The count sent so far at a moment, in milliseconds of a steady clock.
    void add(qint64 atMs, qint64 bytesSent);
    std::optional<double> bytesPerSecond() const;
    void clear() { m_samples.clear(); }

private:
    std::deque<std::pair<qint64, qint64>> m_samples; // (moment, bytes sent), oldest first
};

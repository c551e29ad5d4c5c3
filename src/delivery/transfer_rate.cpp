/*
 * Keeps (moment, count) samples oldest first and measures the rate between the oldest and newest
 * of them.
 */
#include "transfer_rate.h"

void TransferRate::add(qint64 atMs, qint64 bytesSent)
{
    // A sample older than the newest is dropped, and one at the same moment replaces its count.
    if (!m_samples.empty() && atMs < m_samples.back().first)
        return;
    if (!m_samples.empty() && m_samples.back().first == atMs)
        m_samples.back().second = bytesSent;
    else
        m_samples.emplace_back(atMs, bytesSent);
    // One sample older than the window stays, so the span covers it whole.
    while (m_samples.size() > 2 && m_samples[1].first <= atMs - windowMs)
        m_samples.pop_front();
}

std::optional<double> TransferRate::bytesPerSecond() const
{
    if (m_samples.size() < 2)
        return std::nullopt;
    const auto &[firstAt, firstBytes] = m_samples.front();
    const auto &[lastAt, lastBytes] = m_samples.back();
    const qint64 span = lastAt - firstAt;
    // Samples at 0 and 4000 ms with counts 0 and 2,000,000 give 500,000 bytes per second.
    if (span < leastSpanMs || lastBytes <= firstBytes)
        return std::nullopt;
    return double(lastBytes - firstBytes) * 1000.0 / double(span);
}

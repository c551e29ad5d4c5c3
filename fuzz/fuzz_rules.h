#pragma once

#include "common/result.h"

#include <QString>

#include <utility>

// The rules one fuzz entry checks, keeping the first that is broken.
class FuzzRules
{
public:
    void check(bool holds, QString rule)
    {
        if (!holds && m_broken.isEmpty())
            m_broken = std::move(rule);
    }

    // Every failure carries a text: it is what the log or the user is told.
    template<typename T>
    void failureIsTold(const Result<T> &result, const QString &reader)
    {
        check(result.isOk() || !result.error().isEmpty(), reader + QStringLiteral(" failed without a text"));
    }

    const QString &broken() const { return m_broken; }

private:
    QString m_broken;
};

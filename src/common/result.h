#pragma once

#include <QString>

#include <optional>
#include <utility>

// A value or the text of the failure that prevented it. Failures travel as
// values through coroutines: an exception thrown inside a task that nobody
// awaits would vanish without a trace.
template<typename T>
class Result
{
public:
    Result(T value) : m_value(std::move(value)) { }
    // An empty result is a failure; it exists because future and task
    // plumbing needs default-constructible values.
    Result() : m_error(QStringLiteral("no result")) { }

    static Result failure(QString error)
    {
        Result r;
        r.m_error = std::move(error);
        return r;
    }

    bool isOk() const { return m_value.has_value(); }
    explicit operator bool() const { return isOk(); }

    const T &value() const & { return *m_value; }
    T &value() & { return *m_value; }
    T &&value() && { return std::move(*m_value); }
    const T &operator*() const & { return *m_value; }
    const T *operator->() const { return &*m_value; }

    const QString &error() const { return m_error; }

private:
    std::optional<T> m_value;
    QString m_error;
};

template<>
class Result<void>
{
public:
    Result() = default;

    static Result failure(QString error)
    {
        Result r;
        r.m_failed = true;
        r.m_error = std::move(error);
        return r;
    }

    bool isOk() const { return !m_failed; }
    explicit operator bool() const { return isOk(); }
    const QString &error() const { return m_error; }

private:
    bool m_failed = false;
    QString m_error;
};

using Status = Result<void>;

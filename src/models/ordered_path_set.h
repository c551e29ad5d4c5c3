#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// A set of paths that remembers the order they were added in. Lookups are
// constant time; removal shifts the ordered list, which is cheap for the few
// thousand paths a selection holds.
class OrderedPathSet
{
public:
    using const_iterator = QStringList::const_iterator;

    OrderedPathSet() = default;

    // Returns whether the path was new.
    bool insert(const QString &path);
    // Returns whether the path was held.
    bool remove(const QString &path);
    bool contains(const QString &path) const { return m_index.contains(path); }
    void clear();

    // In the order the paths were added.
    const QStringList &values() const { return m_values; }
    qsizetype size() const { return m_values.size(); }
    bool isEmpty() const { return m_values.isEmpty(); }

    const_iterator begin() const { return m_values.cbegin(); }
    const_iterator end() const { return m_values.cend(); }

    // Equal when they hold the same paths in the same order.
    friend bool operator==(const OrderedPathSet &a, const OrderedPathSet &b) { return a.m_values == b.m_values; }

private:
    QStringList m_values;
    QSet<QString> m_index;
};

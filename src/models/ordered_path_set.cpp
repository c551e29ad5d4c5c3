/*
 * Keeps a hash set and an ordered list in step: every change updates both, so lookups and order
 * agree.
 */
#include "ordered_path_set.h"

bool OrderedPathSet::insert(const QString &path)
{
    if (m_index.contains(path))
        return false;
    m_index.insert(path);
    m_values.append(path);
    return true;
}

bool OrderedPathSet::remove(const QString &path)
{
    if (!m_index.remove(path))
        return false;
    m_values.removeOne(path);
    return true;
}

void OrderedPathSet::clear()
{
    m_values.clear();
    m_index.clear();
}

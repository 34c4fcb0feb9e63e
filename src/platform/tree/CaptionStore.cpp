#include "platform/tree/CaptionStore.h"

#include <algorithm>

QStringView CaptionStore::Keep(QStringView text)
{
    const qsizetype size = text.size();
    if (size == 0)
        return {};
    if (size > kBlockChars - m_used) {
        // A caption longer than a block gets a block of its own.
        m_blocks.push_back(std::make_unique_for_overwrite<QChar[]>(size_t(std::max(size, kBlockChars))));
        m_used = 0;
    }
    QChar* at = m_blocks.back().get() + m_used;
    std::copy(text.begin(), text.end(), at);
    m_used += size;
    return QStringView(at, size);
}

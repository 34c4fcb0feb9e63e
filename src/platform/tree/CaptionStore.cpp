#include "platform/tree/CaptionStore.h"

#include <algorithm>

QStringView CaptionStore::Keep(QStringView text)
{
    const qsizetype size = text.size();
    if (size == 0)
        return {};
    if (size > m_blockChars - m_used) {
        // A caption longer than a block gets a block of its own.
        const qsizetype next = m_blockChars == 0 ? kFirstBlockChars : std::min(m_blockChars * 2, kLargestBlockChars);
        m_blockChars = std::max(size, next);
        // char16_t, not QChar: QChar's constructor would write every
        // character of the block once before the captions do.
        m_blocks.push_back(std::make_unique_for_overwrite<char16_t[]>(size_t(m_blockChars)));
        m_used = 0;
    }
    char16_t* at = m_blocks.back().get() + m_used;
    std::copy_n(text.utf16(), size, at);
    m_used += size;
    return QStringView(at, size);
}

void CaptionStore::Adopt(CaptionStore&& other)
{
    // In front: the last block stays the one that takes new captions.
    m_blocks.insert(m_blocks.begin(), std::make_move_iterator(other.m_blocks.begin()),
                    std::make_move_iterator(other.m_blocks.end()));
    other.m_blocks.clear();
    other.m_blockChars = other.m_used = 0;
}

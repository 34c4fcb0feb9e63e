#include "platform/tree/CaptionStore.h"

#include <QHashFunctions>
#include <QString>
#include <QVarLengthArray>
#include <algorithm>
#include <string>
#include <type_traits>

namespace {

template <class View>
constexpr bool kIsUtf16 = std::is_same_v<std::decay_t<View>, QStringView>;
template <class View>
constexpr bool kIsLatin1 = std::is_same_v<std::decay_t<View>, QLatin1StringView>;

bool FitsLatin1(QStringView text)
{
    // Every unit below 0x100 exactly when all of them together are.
    const char16_t* units = text.utf16();
    char16_t any = 0;
    for (qsizetype i = 0; i < text.size(); ++i)
        any |= units[i];
    return any < 0x100;
}

void Narrow(QStringView text, char* to)
{
    const char16_t* from = text.utf16();
    for (qsizetype i = 0; i < text.size(); ++i)
        to[i] = char(from[i]);
}

} // namespace

std::byte* CaptionStore::Take(qsizetype bytes, bool even)
{
    if (even)
        m_used += m_used & 1;
    if (bytes > m_blockBytes - m_used) {
        // A caption longer than a block gets a block of its own.
        const qsizetype next = m_blockBytes == 0 ? kFirstBlockBytes : std::min(m_blockBytes * 2, kLargestBlockBytes);
        m_blockBytes = std::max(bytes, next);
        // Not written before the captions are.
        m_blocks.push_back(std::make_unique_for_overwrite<std::byte[]>(size_t(m_blockBytes)));
        m_used = 0;
    }
    std::byte* at = m_blocks.back().get() + m_used;
    m_used += bytes;
    return at;
}

QStringView CaptionStore::Keep(QStringView text)
{
    const qsizetype size = text.size();
    if (size == 0)
        return {};
    char16_t* at = reinterpret_cast<char16_t*>(Take(size * 2, true));
    std::copy_n(text.utf16(), size, at);
    return QStringView(at, size);
}

QAnyStringView CaptionStore::KeepCompact(QAnyStringView text)
{
    return text.visit([this](auto view) -> QAnyStringView {
        const qsizetype size = view.size();
        if (size == 0)
            return {};
        if constexpr (kIsLatin1<decltype(view)>) {
            char* at = reinterpret_cast<char*>(Take(size, false));
            std::copy_n(view.data(), size, at);
            return QLatin1StringView(at, size);
        } else if constexpr (kIsUtf16<decltype(view)>) {
            if (FitsLatin1(view)) {
                char* at = reinterpret_cast<char*>(Take(size, false));
                Narrow(view, at);
                return QLatin1StringView(at, size);
            }
            return Keep(view);
        } else {
            return KeepCompact(QAnyStringView(view).toString());
        }
    });
}

quint32 CaptionStore::SizeAndForm(QAnyStringView kept)
{
    return kept.visit([](auto view) {
        return quint32(view.size()) | (kIsLatin1<decltype(view)> ? kLatin1 : 0);
    });
}

size_t CaptionStore::Hash(QAnyStringView text, size_t seed)
{
    return text.visit([seed](auto view) -> size_t {
        if constexpr (kIsLatin1<decltype(view)>) {
            return qHashBits(view.data(), size_t(view.size()), seed);
        } else if constexpr (kIsUtf16<decltype(view)>) {
            if (!FitsLatin1(view))
                return qHashBits(view.utf16(), size_t(view.size()) * 2, seed);
            constexpr qsizetype kOnStack = 256;
            char onStack[kOnStack] = {};
            std::string onHeap;
            char* narrow = onStack;
            if (view.size() > kOnStack) {
                onHeap.resize(size_t(view.size()));
                narrow = onHeap.data();
            }
            Narrow(view, narrow);
            return qHashBits(narrow, size_t(view.size()), seed);
        } else {
            return Hash(QAnyStringView(view).toString(), seed);
        }
    });
}

void CaptionStore::Adopt(CaptionStore&& other)
{
    // In front: the last block stays the one that takes new captions.
    m_blocks.insert(m_blocks.begin(), std::make_move_iterator(other.m_blocks.begin()),
                    std::make_move_iterator(other.m_blocks.end()));
    other.m_blocks.clear();
    other.m_blockBytes = other.m_used = 0;
}

Utf16Caption::Utf16Caption(QAnyStringView text)
{
    text.visit([this](auto view) {
        if constexpr (kIsUtf16<decltype(view)>) {
            m_view = view;
        } else if constexpr (kIsLatin1<decltype(view)>) {
            m_buffer.resize(view.size());
            const uchar* from = reinterpret_cast<const uchar*>(view.data());
            for (qsizetype i = 0; i < view.size(); ++i)
                m_buffer[i] = from[i];
            m_view = QStringView(m_buffer.data(), m_buffer.size());
        } else {
            const QString decoded = QAnyStringView(view).toString();
            m_buffer.resize(decoded.size());
            std::copy_n(decoded.utf16(), decoded.size(), m_buffer.data());
            m_view = QStringView(m_buffer.data(), m_buffer.size());
        }
    });
}

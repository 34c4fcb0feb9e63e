#pragma once

#include <QAnyStringView>
#include <QLatin1StringView>
#include <QStringView>
#include <QVarLengthArray>
#include <cstddef>
#include <memory>
#include <vector>

// The captions of a large load, kept side by side in a few big blocks
// instead of one allocation each: a million companies cost their characters
// and nothing more. A caption whose every character fits in one byte (Latin-1,
// which most names do) is kept in one byte a character, any other in UTF-16,
// so equal captions are always kept alike. Text kept never moves, so nodes may
// show it in place for as long as the store lives (the tree that adopted it
// drops it only after the nodes).
class CaptionStore {
public:
    CaptionStore() = default;
    CaptionStore(const CaptionStore&) = delete;
    CaptionStore& operator=(const CaptionStore&) = delete;

    // A copy of text inside the store, as Latin-1 when every character fits,
    // else as UTF-16.
    QAnyStringView KeepCompact(QAnyStringView text);
    // A copy of text inside the store, as UTF-16.
    QStringView Keep(QStringView text);
    // Takes over what other keeps, which stays where it is.
    void Adopt(CaptionStore&& other);

    // A kept caption in 12 bytes: where it starts and its size, the top bit
    // of which says one byte a character.
    static constexpr quint32 kLatin1 = 0x80000000u;
    static QAnyStringView View(const void* chars, quint32 sizeAndForm)
    {
        const qsizetype size = qsizetype(sizeAndForm & ~kLatin1);
        if (sizeAndForm & kLatin1)
            return QLatin1StringView(static_cast<const char*>(chars), size);
        return QStringView(static_cast<const char16_t*>(chars), size);
    }
    static quint32 SizeAndForm(QAnyStringView kept);

    // The same number for the same characters, whichever form holds them.
    static size_t Hash(QAnyStringView text, size_t seed = 0);

private:
    // Blocks grow from small (a tree of a few nodes) to large (a load).
    static constexpr qsizetype kFirstBlockBytes = 2048;
    static constexpr qsizetype kLargestBlockBytes = 512 * 1024;

    // bytes side by side, at an even address when even.
    std::byte* Take(qsizetype bytes, bool even);

    std::vector<std::unique_ptr<std::byte[]>> m_blocks;
    qsizetype m_blockBytes = 0;  // of the last block
    qsizetype m_used = 0;        // in the last block
};

// A caption of either form as UTF-16, for what reads only UTF-16 (the
// collator): in place when it is, widened into a buffer of its own when not.
class Utf16Caption {
public:
    explicit Utf16Caption(QAnyStringView text);
    Utf16Caption(const Utf16Caption&) = delete;
    Utf16Caption& operator=(const Utf16Caption&) = delete;

    QStringView View() const { return m_view; }

private:
    QVarLengthArray<char16_t, 64> m_buffer;
    QStringView m_view;
};

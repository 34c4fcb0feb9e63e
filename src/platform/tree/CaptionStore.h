#pragma once

#include <QChar>
#include <QStringView>
#include <memory>
#include <vector>

// The captions of a large load, kept side by side in a few big blocks
// instead of one allocation each: a million companies cost their characters
// and nothing more. Text kept never moves, so nodes may show it in place for
// as long as the store lives (the tree that adopted it drops it only after
// the nodes).
class CaptionStore {
public:
    CaptionStore() = default;
    CaptionStore(const CaptionStore&) = delete;
    CaptionStore& operator=(const CaptionStore&) = delete;

    // A copy of text inside the store.
    QStringView Keep(QStringView text);
    // Takes over what other keeps, which stays where it is.
    void Adopt(CaptionStore&& other);

private:
    // Blocks grow from small (a tree of a few nodes) to large (a load).
    static constexpr qsizetype kFirstBlockChars = 1024;
    static constexpr qsizetype kLargestBlockChars = 256 * 1024;

    std::vector<std::unique_ptr<char16_t[]>> m_blocks;
    qsizetype m_blockChars = 0;  // of the last block
    qsizetype m_used = 0;        // in the last block
};

#pragma once

#include <QAnyStringView>
#include <QtGlobal>
#include <vector>

class TTreeNode;

// Caption -> node, for the children of one node. An open-addressing table of
// (hash, node) pairs with linear probing: the caption itself is the node's,
// so a probe compares stored hashes and reads a caption only where the hashes
// agree, and growing never hashes a caption again. On a level of 50,000
// companies most look-ups find nothing, and then touch no caption at all.
class CaptionIndex {
public:
    explicit CaptionIndex(qsizetype expected = 0);

    // The node entered under caption, or nullptr.
    TTreeNode* Find(QAnyStringView caption) const;
    // Enters node under its caption unless the caption is there already:
    // returns the node found there (and changes nothing), or nullptr.
    TTreeNode* Add(TTreeNode* node);
    // The entry of node's caption names node from now on.
    void Replace(TTreeNode* node);
    // Removes the entry of caption, if there is one.
    void Remove(QAnyStringView caption);

private:
    struct Slot {
        size_t hash = 0;
        TTreeNode* node = nullptr;  // nullptr: the slot is free
    };

    static size_t Hash(QAnyStringView caption);
    // The slot holding caption, or the free slot where it would go.
    size_t Probe(QAnyStringView caption, size_t hash) const;
    void Rehash(size_t capacity);

    std::vector<Slot> m_slots;
    size_t m_mask = 0;
    qsizetype m_size = 0;
};

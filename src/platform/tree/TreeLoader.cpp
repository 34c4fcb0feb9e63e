#include "platform/tree/TreeLoader.h"

#include "platform/application/Utf8.h"
#include "platform/tree/DataIndex.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

namespace {

// A number whose order is roughly the caption order: the first eight
// characters, ASCII letters without case. Good enough to lay nodes out in
// memory; never used to order them.
quint64 RoughOrder(QAnyStringView caption)
{
    return caption.visit([](auto view) {
        quint64 key = 0;
        for (qsizetype i = 0; i < 8; ++i) {
            char16_t c = 0;
            if (i < view.size()) {
                if constexpr (std::is_same_v<decltype(view), QLatin1StringView>)
                    c = uchar(view.data()[i]);
                else if constexpr (std::is_same_v<decltype(view), QStringView>)
                    c = view.utf16()[i];
                else
                    c = uchar(view.data()[i]);  // UTF-8: its first byte will do
            }
            if (c >= u'A' && c <= u'Z')
                c = char16_t(c + (u'a' - u'A'));
            key = (key << 8) | quint64(std::min<char16_t>(c, 0xff));
        }
        return key;
    });
}

} // namespace

TreeLoader::TreeLoader(int depth)
    : m_depth(std::max(depth, 1))
{
    if (m_depth == 1)
        m_leafParents.push_back(&m_root);
}

TreeLoader::~TreeLoader()
{
    m_cancel = true;
    JoinSort();  // it may be placing the last paths
    FinishPlacing();
    m_dataIndex.reset();
    if (m_loadRoot) {
        // Its leaves give their slots back as they go.
        m_loadRoot.reset();
        m_leafBlocks.clear();
    }
    ReleaseLeafBlocks();  // a build that never happened
}

template <class Entry>
template <class Same>
TreeLoader::Group* TreeLoader::HashTable<Entry>::Find(quint32 hash, Same&& same) const
{
    if (entries.empty())
        return nullptr;
    const size_t mask = entries.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Entry& entry = entries[i];
        if (!entry.group)
            return nullptr;
        if (entry.hash == hash && same(entry))
            return entry.group;
    }
}

template <class Entry>
void TreeLoader::HashTable<Entry>::Add(const Entry& entry)
{
    // Growing places the entries again by their stored hashes, without
    // hashing a caption.
    if ((count + 1) * 2 > entries.size()) {
        std::vector<Entry> old(std::max<size_t>(8, entries.size() * 2));
        old.swap(entries);
        count = 0;
        for (const Entry& kept : old) {
            if (kept.group)
                Add(kept);
        }
    }
    const size_t mask = entries.size() - 1;
    size_t i = entry.hash & mask;
    while (entries[i].group)
        i = (i + 1) & mask;
    entries[i] = entry;
    ++count;
}

quint32 TreeLoader::StoredGroups::Hash(quint32 parent, QByteArrayView caption)
{
    return quint32(qHash(caption, parent));
}

TreeLoader::Group* TreeLoader::StoredGroups::Find(quint32 parent, QByteArrayView caption, quint32 hash) const
{
    return table.Find(hash, [&](const Entry& entry) {
        return entry.parent == parent && entry.size == quint32(caption.size())
            && std::memcmp(bytes.data() + entry.offset, caption.data(), size_t(caption.size())) == 0;
    });
}

void TreeLoader::StoredGroups::Add(quint32 parent, QByteArrayView caption, quint32 hash, Group* group)
{
    group->storedOffset = quint32(bytes.size());
    group->storedSize = quint32(caption.size());
    bytes.insert(bytes.end(), caption.begin(), caption.end());
    table.Add(Entry{hash, parent, group->storedOffset, group->storedSize, group});
}

bool TreeLoader::StoredGroups::Holds(const Group& group, QByteArrayView caption) const
{
    return group.storedSize == quint32(caption.size())
        && std::memcmp(bytes.data() + group.storedOffset, caption.data(), size_t(caption.size())) == 0;
}

// The captions of one path of a batch. A stored caption (UTF-8 bytes) is
// decoded only when its text is asked for, once: an inner level found by
// its bytes never is, so a country and a city cost a hash of their bytes.
class TreeLoader::BatchPath {
public:
    BatchPath(const Batch& batch, int depth)
        : m_batch(batch)
        , m_levels(static_cast<size_t>(depth))
    {
    }

    // Moves to path i; paths are read in order.
    void Read(size_t i)
    {
        size_t storedBytes = 0;
        for (size_t level = 0; level < m_levels.size(); ++level) {
            Level& caption = m_levels[level];
            const quint32 end = m_batch.ends[i * m_levels.size() + level];
            caption.stored = (end & kStoredEnd) != 0;
            quint32& begin = caption.stored ? m_storedBegin : m_charactersBegin;
            caption.begin = begin;
            caption.end = end & ~kStoredEnd;
            begin = caption.end;
            caption.decoded = !caption.stored;
            if (caption.stored)
                storedBytes += caption.end - caption.begin;
            else
                caption.text = QStringView(m_batch.characters.data() + caption.begin, qsizetype(caption.end - caption.begin));
        }
        // Room for every caption of the path at once (UTF-16 takes no more
        // units than UTF-8 takes bytes): the views must not move.
        if (m_decoded.size() < storedBytes)
            m_decoded.resize(storedBytes);
        m_used = 0;
    }

    bool IsStored(int level) const { return m_levels[size_t(level)].stored; }
    QByteArrayView Stored(int level) const
    {
        const Level& caption = m_levels[size_t(level)];
        return QByteArrayView(m_batch.stored.data() + caption.begin, qsizetype(caption.end - caption.begin));
    }

    QStringView Text(int level)
    {
        Level& caption = m_levels[size_t(level)];
        if (caption.decoded)
            return caption.text;
        caption.decoded = true;
        const QByteArrayView bytes = Stored(level);
        const qsizetype units =
            DecodeUtf8(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), m_decoded.data() + m_used);
        if (units >= 0) {
            caption.text = QStringView(m_decoded.data() + m_used, units);
            m_used += size_t(units);
        } else {
            // What is not UTF-8 (or starts with a byte order mark) reads as
            // the table reads it.
            caption.notUtf8 = Utf8ToString(bytes);
            caption.text = caption.notUtf8;
        }
        return caption.text;
    }

    // The same, without decoding what is ASCII: the caption store keeps it
    // as it came.
    QAnyStringView Caption(int level)
    {
        if (IsStored(level) && !m_levels[size_t(level)].decoded) {
            const QByteArrayView bytes = Stored(level);
            uchar any = 0;
            for (const char byte : bytes)
                any |= uchar(byte);
            if (any < 0x80)
                return QLatin1StringView(bytes.data(), bytes.size());
        }
        return Text(level);
    }

private:
    struct Level {
        quint32 begin = 0;  // in the batch's characters, or its stored bytes
        quint32 end = 0;
        bool stored = false;
        bool decoded = false;
        QStringView text;
        QString notUtf8;
    };
    const Batch& m_batch;
    std::vector<Level> m_levels;
    std::vector<char16_t> m_decoded;
    size_t m_used = 0;
    quint32 m_charactersBegin = 0;
    quint32 m_storedBegin = 0;
};

TreeLoader::Group& TreeLoader::GroupOf(BatchPath& path)
{
    const int inner = m_depth - 1;
    // Consecutive paths often share their groups: the previous path's are
    // tried first, level by level (bytes against bytes where both have them).
    auto isGroupOf = [this, &path](const Group& group, int level) {
        if (path.IsStored(level) && group.storedOffset != kNotStored)
            return m_storedGroups.Holds(group, path.Stored(level));  // else found below
        return group.caption == path.Text(level);
    };
    Group* group = &m_root;
    size_t shared = 0;
    while (shared < m_lastPath.size() && isGroupOf(*m_lastPath[shared], int(shared)))
        group = m_lastPath[shared++];
    m_lastPath.resize(shared);
    for (int i = int(shared); i < inner; ++i) {
        Group* child = nullptr;
        quint32 storedHash = 0;
        if (path.IsStored(i)) {
            storedHash = StoredGroups::Hash(group->id, path.Stored(i));
            child = m_storedGroups.Find(group->id, path.Stored(i), storedHash);
        }
        if (!child) {
            const QStringView caption = path.Text(i);
            const quint32 hash = quint32(qHash(caption));
            child = group->byCaption.Find(hash, [caption](const CaptionEntry& entry) { return entry.group->caption == caption; });
            if (!child) {
                group->groups.push_back(std::make_unique<Group>());
                child = group->groups.back().get();
                child->caption = caption.toString();
                child->id = m_groupCount++;
                if (i == inner - 1) {
                    // Half a billion cities would take 20 GB of leaves first.
                    Q_ASSERT(m_leafParents.size() < kMostLeafParents);
                    child->leafParent = quint32(m_leafParents.size());
                    m_leafParents.push_back(child);
                }
                group->byCaption.Add(CaptionEntry{hash, child});
            }
            if (path.IsStored(i) && child->storedOffset == kNotStored)
                m_storedGroups.Add(group->id, path.Stored(i), storedHash, child);
        }
        group = child;
        m_lastPath.push_back(group);
    }
    return *group;
}

void TreeLoader::Add(const TStringList& path, const QVariant& data)
{
    Q_ASSERT(path.size() == m_depth);
    std::vector<Caption> captions(path.size());
    for (qsizetype level = 0; level < path.size(); ++level)
        captions[size_t(level)].text = path[level];
    Add(captions.data(), data);
}

void TreeLoader::StartBatch()
{
    m_batch.characters.reserve(kBatchPaths * size_t(m_depth) * 16);
    m_batch.stored.reserve(kBatchPaths * size_t(m_depth) * 16);
    m_batch.ends.reserve(kBatchPaths * size_t(m_depth));
    m_batch.data.reserve(kBatchPaths);
}

void TreeLoader::Add(const Caption* path, const QVariant& data)
{
    Q_ASSERT(m_sorters.empty() && !m_sorted);
    if (m_batch.data.empty())
        StartBatch();
    for (int level = 0; level < m_depth; ++level) {
        const Caption& caption = path[level];
        if (caption.isStored) {
            m_batch.stored.insert(m_batch.stored.end(), caption.stored.begin(), caption.stored.end());
            m_batch.ends.push_back(quint32(m_batch.stored.size()) | kStoredEnd);
        } else {
            m_batch.characters.insert(m_batch.characters.end(), caption.text.begin(), caption.text.end());
            m_batch.ends.push_back(quint32(m_batch.characters.size()));
        }
    }
    m_batch.data.push_back(data);
    ++m_taken;
    if (m_batch.data.size() == kBatchPaths)
        HandOver();
}

// A full batch goes to the placing thread, started with the first one: a
// small load never starts it. The caller waits while the thread is several
// batches behind.
void TreeLoader::HandOver()
{
    {
        std::unique_lock lock(m_queueMutex);
        m_queueChanged.wait(lock, [this] { return m_queued.size() < kBatchesQueued; });
        m_queued.push_back(std::move(m_batch));
        // A placed batch's memory again, if there is one: fresh memory for
        // every batch would cost a page fault every few paths.
        m_batch = Batch{};
        if (!m_placed.empty()) {
            m_batch = std::move(m_placed.back());
            m_placed.pop_back();
        }
    }
    m_queueChanged.notify_all();
    if (!m_placer.joinable())
        m_placer = std::thread([this] { PlaceQueued(); });
}

void TreeLoader::PlaceQueued()
{
    for (;;) {
        Batch batch;
        {
            std::unique_lock lock(m_queueMutex);
            m_queueChanged.wait(lock, [this] { return !m_queued.empty() || m_noMoreBatches || m_cancel; });
            if (m_cancel || m_queued.empty())
                return;
            batch = std::move(m_queued.front());
            m_queued.pop_front();
        }
        m_queueChanged.notify_all();
        PlaceBatch(batch);
        batch.characters.clear();
        batch.stored.clear();
        batch.ends.clear();
        batch.data.clear();
        std::lock_guard lock(m_queueMutex);
        if (m_placed.size() < kBatchesQueued)
            m_placed.push_back(std::move(batch));
    }
}

void TreeLoader::PlaceBatch(const Batch& batch)
{
    BatchPath path(batch, m_depth);
    for (size_t i = 0; i < batch.data.size(); ++i) {
        path.Read(i);
        Place(path, batch.data[i]);
    }
}

void TreeLoader::FinishPlacing()
{
    if (m_placer.joinable()) {
        {
            std::lock_guard lock(m_queueMutex);
            m_noMoreBatches = true;
        }
        m_queueChanged.notify_all();
        m_placer.join();
    }
    // What the thread never took, and the last batch, in the order taken.
    if (!m_cancel) {
        for (const Batch& batch : m_queued)
            PlaceBatch(batch);
        PlaceBatch(m_batch);
    }
    m_queued.clear();
    m_placed.clear();
    m_batch = Batch{};
}

void TreeLoader::Place(BatchPath& path, const QVariant& data)
{
    const Group& parent = m_depth == 1 ? m_root : GroupOf(path);
    const QAnyStringView caption = m_captions->KeepCompact(path.Caption(m_depth - 1));
    Leaf leaf;
    leaf.caption = caption.isEmpty() ? nullptr : caption.data();
    leaf.size = CaptionStore::SizeAndForm(caption);
    leaf.parent = parent.leafParent;
    leaf.dropped = 0;
    leaf.hash = quint32(CaptionStore::Hash(caption));
    leaf.slot = 0;
    leaf.rough = RoughOrder(caption);
    if (data.typeId() == QMetaType::LongLong) {
        leaf.dataKind = Leaf::kLongLongData;
        leaf.whole = data.toLongLong();
    } else if (data.typeId() == QMetaType::Int) {
        leaf.dataKind = Leaf::kIntData;
        leaf.whole = data.toInt();
    } else {
        leaf.dataKind = Leaf::kOtherData;
        leaf.whole = qint64(m_otherData.size());
        m_otherData.push_back(data);
    }
    if (m_count % kLeavesPerBlock == 0)
        // Large pages from the second block on: a small load stays small.
        m_leafBlocks.push_back(NodePool::Instance().TakeRun(size_t(kLeavesPerBlock), !m_leafBlocks.empty()));
    new (&SlotAt(m_count)) Leaf(leaf);
    ++m_count;
}

QVariant TreeLoader::DataOf(const Leaf& leaf) const
{
    switch (leaf.dataKind) {
    case Leaf::kLongLongData:
        return QVariant(leaf.whole);
    case Leaf::kIntData:
        return QVariant(int(leaf.whole));
    default:
        return m_otherData[size_t(leaf.whole)];
    }
}

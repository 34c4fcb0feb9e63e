#pragma once

#include "platform/tree/CaptionStore.h"

#include <QCollator>
#include <QLocale>
#include <QString>
#include <type_traits>

// The order in which the tree sorts captions: the user's locale collation,
// case-sensitive (lower case before upper case at equal letters), punctuation
// significant. A C or POSIX locale falls back to the language-neutral
// collation, never to raw code-unit order.
class CaptionOrder {
public:
    // The order for the locale in effect (QLocale's default).
    static const CaptionOrder& Current();
    // Replaces the order Current() returns; tests fix the locale with it.
    static void SetLocale(const QLocale& locale);
    // Changes whenever SetLocale replaces the order, so that levels known to
    // be sorted under the old order are sorted again.
    static int Generation();

    explicit CaptionOrder(const QLocale& locale);

    int Compare(const QString& a, const QString& b) const { return m_collator.compare(a, b); }
    // A key whose byte order is the caption order; cheaper when one caption
    // takes part in many comparisons (sorting a large level).
    QCollatorSortKey SortKey(const QString& text) const { return m_collator.sortKey(text); }
    bool Less(const QString& a, const QString& b) const { return Compare(a, b) < 0; }
    int Compare(QStringView a, QStringView b) const { return m_collator.compare(a, b); }
    bool Less(QStringView a, QStringView b) const { return Compare(a, b) < 0; }
    QCollatorSortKey SortKey(QStringView text) const
    {
        return m_collator.sortKey(QString::fromRawData(text.data(), text.size()));
    }
    // Captions as the tree keeps them, Latin-1 or UTF-16 (TTreeNode::TextView).
    template <class A, class B>
        requires(std::is_same_v<A, QAnyStringView> || std::is_same_v<B, QAnyStringView>)
    int Compare(const A& a, const B& b) const
    {
        return m_collator.compare(Utf16Caption(a).View(), Utf16Caption(b).View());
    }
    template <class A, class B>
        requires(std::is_same_v<A, QAnyStringView> || std::is_same_v<B, QAnyStringView>)
    bool Less(const A& a, const B& b) const
    {
        return Compare(a, b) < 0;
    }
    template <class Text>
        requires std::is_same_v<Text, QAnyStringView>
    QCollatorSortKey SortKey(const Text& text) const
    {
        return SortKeyOfKept(text);
    }
    QLocale Locale() const { return m_collator.locale(); }

private:
    QCollatorSortKey SortKeyOfKept(QAnyStringView text) const;

    QCollator m_collator;
};

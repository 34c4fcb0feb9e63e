#include "platform/tree/CaptionOrder.h"

#include <memory>
#include <type_traits>

namespace {

// Qt's collator compares code units for the C locale. The neutral ICU order
// is the one of English, which uses the root rules unchanged.
QLocale CollationLocale(const QLocale& locale)
{
    if (locale.language() == QLocale::C)
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return locale;
}

std::unique_ptr<CaptionOrder>& CurrentOrder()
{
    static std::unique_ptr<CaptionOrder> order;
    return order;
}

int& GenerationCounter()
{
    static int value = 1;
    return value;
}

} // namespace

CaptionOrder::CaptionOrder(const QLocale& locale)
    : m_collator(CollationLocale(locale))
{
    m_collator.setCaseSensitivity(Qt::CaseSensitive);
    m_collator.setIgnorePunctuation(false);
    m_collator.setNumericMode(false);
}

const CaptionOrder& CaptionOrder::Current()
{
    auto& order = CurrentOrder();
    if (!order)
        order = std::make_unique<CaptionOrder>(QLocale());
    return *order;
}

void CaptionOrder::SetLocale(const QLocale& locale)
{
    CurrentOrder() = std::make_unique<CaptionOrder>(locale);
    ++GenerationCounter();
}

QCollatorSortKey CaptionOrder::SortKeyOfKept(QAnyStringView text) const
{
    return text.visit([this](auto view) {
        if constexpr (std::is_same_v<decltype(view), QStringView>)
            return SortKey(view);
        else
            return m_collator.sortKey(QAnyStringView(view).toString());
    });
}

int CaptionOrder::Generation()
{
    return GenerationCounter();
}

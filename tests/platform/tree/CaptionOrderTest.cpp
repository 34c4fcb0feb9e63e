#include "platform/tree/CaptionOrder.h"

#include <gtest/gtest.h>

namespace {

struct OrderCase {
    const char* locale;
    const char* before;
    const char* after;
};

class CaptionOrderTest : public ::testing::TestWithParam<OrderCase> {};

// Pairs that raw code-unit order gets wrong, and the case rules.
TEST_P(CaptionOrderTest, shouldOrderCaptionsByLocaleCollation)
{
    const OrderCase c = GetParam();
    const CaptionOrder order{QLocale(QString::fromLatin1(c.locale))};
    const QString before = QString::fromUtf8(c.before);
    const QString after = QString::fromUtf8(c.after);
    EXPECT_LT(order.Compare(before, after), 0) << c.before << " < " << c.after << " in " << c.locale;
    EXPECT_GT(order.Compare(after, before), 0);
    EXPECT_LT(order.SortKey(before).compare(order.SortKey(after)), 0) << "sort keys agree with Compare";
}

INSTANTIATE_TEST_SUITE_P(Pairs, CaptionOrderTest, ::testing::Values(
    OrderCase{"C", "apple", "Banana"},
    OrderCase{"C", "paris", "Paris"},
    OrderCase{"C", "Paris", "PARIS"},
    OrderCase{"C", "", "A"},
    OrderCase{"C", "", " "},
    OrderCase{"C", "Paris", "Paris "},
    OrderCase{"C", "Zürich", "Zurich "},
    OrderCase{"C", "Ávila", "Bilbao"},
    OrderCase{"C", "Orebro", "Örebro"},
    OrderCase{"C", "Örebro", "Paris"},
    OrderCase{"en_US", "apple", "Banana"},
    OrderCase{"en_US", "Ecole", "école"},
    OrderCase{"en_US", "ecole", "Ecole"},
    OrderCase{"de_DE", "Müller", "Mutter"},
    OrderCase{"sv_SE", "Zürich", "Örebro"}  // Swedish puts Ö after Z
));

TEST(CaptionOrder, shouldNotTreatCaseOrBlanksAsEqual)
{
    const CaptionOrder order{QLocale::c()};
    EXPECT_NE(order.Compare("Paris", "PARIS"), 0);
    EXPECT_NE(order.Compare("Paris", "Paris "), 0);
    EXPECT_EQ(order.Compare("Paris", "Paris"), 0);
}

TEST(CaptionOrder, shouldReplaceTheCurrentOrderAndBumpItsGeneration)
{
    const int before = CaptionOrder::Generation();
    CaptionOrder::SetLocale(QLocale(QLocale::Swedish, QLocale::Sweden));
    EXPECT_NE(CaptionOrder::Generation(), before);
    EXPECT_LT(CaptionOrder::Current().Compare("Zürich", "Örebro"), 0);
    CaptionOrder::SetLocale(QLocale::c());
    EXPECT_GT(CaptionOrder::Current().Compare("Zürich", "Örebro"), 0);
}

} // namespace

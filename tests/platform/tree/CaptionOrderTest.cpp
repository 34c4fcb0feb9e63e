/*
 * Checks that captions sort by the rules of a locale and not by their character codes. Each row of
 * a table names a locale and two captions in their expected order, and one parameterized test runs
 * the row through both Compare and SortKey. Two plain tests then cover which captions count as
 * equal and the shared current order that SetLocale replaces.
 */
#include "platform/tree/CaptionOrder.h"

#include <gtest/gtest.h>
#include <ostream>
#include <string>

namespace {

struct OrderCase {
    // Becomes the suffix of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    const char* locale;
    const char* before;
    const char* after;
};

// GoogleTest finds this by argument lookup; without it a failing case would be printed as raw
// bytes.
void PrintTo(const OrderCase& c, std::ostream* os)
{
    *os << c.name;
}

class CaptionOrderTest : public ::testing::TestWithParam<OrderCase> {};

// Pairs that raw code-unit order gets wrong, and the case rules.
TEST_P(CaptionOrderTest, shouldOrderCaptionsByLocaleCollation)
{
    const OrderCase c = GetParam();
    const CaptionOrder order{QLocale(QString::fromLatin1(c.locale))};
    const QString before = QString::fromUtf8(c.before);
    const QString after = QString::fromUtf8(c.after);
    EXPECT_LT(order.Compare(before, after), 0) << c.before << " < " << c.after << " in " << c.locale;
    // The swapped call catches a Compare that answers "less" whichever way round it is asked.
    EXPECT_GT(order.Compare(after, before), 0);
    EXPECT_LT(order.SortKey(before).compare(order.SortKey(after)), 0) << "sort keys agree with Compare";
}

// In "apple" and "Banana", 'a' is 97 and 'B' is 66, so comparing codes would put Banana first.
INSTANTIATE_TEST_SUITE_P(Pairs, CaptionOrderTest, ::testing::Values(
    OrderCase{"C_appleBeforeBanana", "C", "apple", "Banana"},
    OrderCase{"C_parisBeforeParis", "C", "paris", "Paris"},
    OrderCase{"C_ParisBeforePARIS", "C", "Paris", "PARIS"},
    OrderCase{"C_EmptyBeforeA", "C", "", "A"},
    OrderCase{"C_EmptyBeforeBlank", "C", "", " "},
    OrderCase{"C_ParisBeforeParisBlank", "C", "Paris", "Paris "},
    OrderCase{"C_ZurichUmlautBeforeZurichBlank", "C", "Zürich", "Zurich "},
    OrderCase{"C_AvilaAcuteBeforeBilbao", "C", "Ávila", "Bilbao"},
    OrderCase{"C_OrebroBeforeOrebroUmlaut", "C", "Orebro", "Örebro"},
    OrderCase{"C_OrebroUmlautBeforeParis", "C", "Örebro", "Paris"},
    OrderCase{"en_US_appleBeforeBanana", "en_US", "apple", "Banana"},
    OrderCase{"en_US_EcoleBeforeEcoleAcute", "en_US", "Ecole", "école"},
    OrderCase{"en_US_ecoleBeforeEcole", "en_US", "ecole", "Ecole"},
    OrderCase{"de_DE_MuellerUmlautBeforeMutter", "de_DE", "Müller", "Mutter"},
    OrderCase{"sv_SE_ZurichUmlautBeforeOrebroUmlaut", "sv_SE", "Zürich", "Örebro"}  // Swedish puts Ö after Z
), [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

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
    // The same pair now compares the other way, and the C order stays current for tests that run
    // later in this process.
    CaptionOrder::SetLocale(QLocale::c());
    EXPECT_GT(CaptionOrder::Current().Compare("Zürich", "Örebro"), 0);
}

} // namespace

#include "app/CustomerFind.h"
#include "platform/application/TextFolding.h"
#include "platform/tree/CaptionOrder.h"
#include "platform/tree/TreeLoader.h"
#include "platform/treeview/TTreeView.h"

#include <QCoreApplication>
#include <QLocale>
#include <gtest/gtest.h>

namespace {

// The count against a walk of every company: a level larger than the pieces
// a turn hands to its threads, beside hundreds of small ones, with captions
// that hold the text in other cases and accents; typed a letter at a time
// (each count narrowing the one before) and counted afresh, in turns of the
// event loop and at once.
class CustomerFindCount : public ::testing::Test {
protected:
    void SetUp() override
    {
        CaptionOrder::SetLocale(QLocale::c());
        const QStringList words{"Rosé", "ROSE", "rosa", "Brot", "Oro", "Zeta"};
        TreeLoader loader(3);
        qlonglong key = 0;
        for (int i = 0; i < 50000; ++i, ++key)
            loader.Add({"Land", "Big City", QStringLiteral("%1 %2").arg(words[i % words.size()]).arg(i)}, key);
        for (int city = 0; city < 300; ++city) {
            for (int i = 0; i < 20; ++i, ++key)
                loader.Add({QStringLiteral("Land %1").arg(city % 7),
                            city % 50 == 0 ? QStringLiteral("Rosario %1").arg(city) : QStringLiteral("Town %1").arg(city),
                            QStringLiteral("%1 %2").arg(words[(i + city) % words.size()]).arg(key)},
                           key);
        }
        loader.Build(*view.Items());
    }

    int Walk(const QString& text) const
    {
        const QString folded = TextFolding::Fold(text);
        bool whole = false;
        const qlonglong number = text.toLongLong(&whole);
        int count = 0;
        for (const TTreeNode* node = view.Items()->GetFirstNode(); node; node = node->GetNext()) {
            if (!node->HasData())
                continue;
            bool found = whole && node->DataIs(number);
            for (const TTreeNode* up = node; up && !found; up = up->Parent())
                found = TextFolding::Contains(up->TextView(), folded);
            count += found ? 1 : 0;
        }
        return count;
    }

    TTreeView view;
};

TEST_F(CustomerFindCount, shouldCountWhatAWalkOfEveryCompanyFinds)
{
    for (const char* text : {"rose", "oro", "Rosario", "4", "1234", "zeta 49999", "qz"}) {
        const QString typed = QString::fromUtf8(text);
        CustomerFind typedOn(*view.Items(), {});
        for (qsizetype n = 1; n <= typed.size(); ++n) {
            typedOn.SetText(typed.left(n));
            while (!typedOn.IsCounted())
                QCoreApplication::processEvents();
            ASSERT_EQ(typedOn.Count(), Walk(typed.left(n))) << typed.left(n).toStdString();
        }
        CustomerFind atOnce(*view.Items(), {});
        atOnce.SetText(typed);
        atOnce.FinishCount();
        EXPECT_EQ(atOnce.Count(), Walk(typed)) << text;
    }
}

// Letters typed while the count of the text before is under way (a group
// a turn): each count narrows one that had read only some of its groups,
// and still finds what the whole text finds.
TEST_F(CustomerFindCount, shouldNarrowACountThatHasNotFinished)
{
    CustomerFind::SetTurnMs(0);
    int unfinished = 0;
    for (const char* text : {"rose", "oro", "Rosario 1", "zeta 4"}) {
        const QString typed = QString::fromUtf8(text);
        CustomerFind find(*view.Items(), {});
        for (qsizetype n = 1; n <= typed.size(); ++n) {
            if (n > 1 && !find.IsCounted())
                ++unfinished;
            find.SetText(typed.left(n));
            for (int turns = 0; turns < 3 * int(n) && !find.IsCounted(); ++turns)
                QCoreApplication::processEvents();
        }
        while (!find.IsCounted())
            QCoreApplication::processEvents();
        EXPECT_EQ(find.Count(), Walk(typed)) << text;
    }
    CustomerFind::SetTurnMs(12);
    EXPECT_GT(unfinished, 8);  // else the letters never came during a count
}

} // namespace

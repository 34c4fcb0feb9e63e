#include "platform/treeview/TTreeView.h"

#include <QAccessible>
#include <QApplication>
#include <QHelpEvent>
#include <QImage>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>

// A caption holding a line break or a tab: one line in the row, its tooltip
// and the screen reader's name, the stored text as it was.

namespace {

// Two trees alike but for one company: stored with a line break and a tab,
// or stored as the row should show it.
class CaptionRowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (auto [view, company] : {std::pair{&stored, kStored}, std::pair{&shown, kShown}}) {
            TTreeNode* city = view->Items()->AddChild(view->Items()->AddChild(nullptr, QStringLiteral("France")),
                                                      QStringLiteral("Paris"));
            view->Items()->AddChild(city, QString::fromUtf16(company));
            view->Items()->AddChild(city, QStringLiteral("Zeta"));
            view->expandAll();
            view->resize(300, 120);
            view->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
        }
    }

    static QImage Painted(TTreeView& view)
    {
        QApplication::processEvents();
        return view.viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    }

    static QString ToolTipOf(TTreeView& view, TTreeNode* node)
    {
        QToolTip::hideText();
        const QPoint point = view.visualRect(view.Items()->IndexOf(node)).center();
        QHelpEvent help(QEvent::ToolTip, point, view.viewport()->mapToGlobal(point));
        QApplication::sendEvent(view.viewport(), &help);
        return help.isAccepted() && QToolTip::isVisible() ? QToolTip::text() : QString();
    }

    static constexpr const char16_t* kStored = u"Alpha\nBeta\tGamma";
    static constexpr const char16_t* kShown = u"Alpha⏎Beta Gamma";
    TTreeView stored;
    TTreeView shown;
};

TEST_F(CaptionRowTest, shouldDrawTheCaptionOnOneLineAsItsVisibleForm)
{
    TTreeNode* company = stored.Items()->Item(2);

    EXPECT_EQ(company->Text(), QString::fromUtf16(kStored));
    EXPECT_EQ(Painted(stored), Painted(shown));
    // Every row keeps the height of one line.
    EXPECT_EQ(stored.visualRect(stored.Items()->IndexOf(company)).height(),
              stored.visualRect(stored.Items()->IndexOf(stored.Items()->Item(3))).height());
}

TEST_F(CaptionRowTest, shouldGiveTheOneLineCaptionToTheTooltipAndTheScreenReader)
{
    TTreeNode* company = stored.Items()->Item(2);
    stored.resize(70, 120);  // the caption is cut off: the tooltip shows it whole

    EXPECT_EQ(ToolTipOf(stored, company), QString::fromUtf16(kShown));
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(&stored);
    ASSERT_NE(tree, nullptr);
    QStringList names;
    for (int i = 0; i < tree->childCount(); ++i)
        names << tree->child(i)->text(QAccessible::Name);
    EXPECT_TRUE(names.contains(QString::fromUtf16(kShown))) << names.join(u'|').toStdString();
    EXPECT_EQ(company->Text(), QString::fromUtf16(kStored));
}

} // namespace

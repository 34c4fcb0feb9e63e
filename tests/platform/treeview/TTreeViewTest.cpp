#include "platform/controls/TImageList.h"
#include "platform/gui/TApplication.h"
#include "platform/tree/CaptionOrder.h"
#include "platform/treeview/StateImageDelegate.h"
#include "platform/treeview/TTreeView.h"
#include "support/TreeString.h"

#include <QAccessible>
#include <QApplication>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QToolTip>
#include <QTest>
#include <cstring>
#include <stdexcept>
#include <gtest/gtest.h>

namespace {

// A tree view with France{Paris{Alpha,Beta},Lyon{Gamma}},Spain{Madrid{Delta}}
// that records every OnChange as the caption of its node ("-" for none).
// Type-ahead reads the test's clock: keys typed come at the same moment
// unless the test moves it on.
class TTreeViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CaptionOrder::SetLocale(QLocale::c());
        BuildTree(*view.Items(), "France{Paris{Alpha,Beta},Lyon{Gamma}},Spain{Madrid{Delta}}");
        view.OnChange = [this](QObject* sender, TTreeNode* node) {
            EXPECT_EQ(sender, &view);
            changes << (node ? node->Text() : QStringLiteral("-"));
        };
        view.SetTypeAheadClock([this] { return nowMs; });
        view.resize(300, 400);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }

    TTreeNode* node(int index) { return view.Items()->Item(index); }

    TTreeView view;
    QStringList changes;
    qint64 nowMs = 1000;
};

TEST_F(TTreeViewTest, shouldSelectByCodeExpandingAncestorsAndReportOnce)
{
    TTreeNode* gamma = node(5);
    ASSERT_EQ(gamma->Text(), "Gamma");
    EXPECT_FALSE(view.isExpanded(view.Items()->IndexOf(gamma->Parent())));

    view.SetSelected(gamma);
    view.SetSelected(gamma);  // already the selection: nothing

    EXPECT_EQ(view.Selected(), gamma);
    EXPECT_TRUE(view.isExpanded(view.Items()->IndexOf(gamma->Parent())));
    EXPECT_TRUE(view.isExpanded(view.Items()->IndexOf(gamma->Parent()->Parent())));
    EXPECT_EQ(changes, QStringList{"Gamma"});
    EXPECT_TRUE(view.selectionModel()->isSelected(view.Items()->IndexOf(gamma)));
}

TEST_F(TTreeViewTest, shouldSelectTheRowThatFocusMadeCurrent)
{
    view.setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(changes.isEmpty()) << "focus alone selects nothing";
    view.SetSelected(node(0));
    EXPECT_EQ(view.Selected(), node(0));
    EXPECT_EQ(changes, QStringList{"France"});
}

TEST_F(TTreeViewTest, shouldReportClicksAndKeys)
{
    view.SetSelected(node(2));  // Alpha
    changes.clear();

    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Down);
    EXPECT_EQ(view.Selected()->Text(), "Beta");

    const QRect spain = view.visualRect(view.Items()->IndexOf(node(6)));
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, spain.center());
    EXPECT_EQ(view.Selected()->Text(), "Spain");

    EXPECT_EQ(changes, (QStringList{"Beta", "Spain"}));
}

// The keys that open and close nodes act at once and never join the text
// typed, however soon a letter follows.
TEST_F(TTreeViewTest, shouldSearchByTypedLettersWithoutTheExpandingKeys)
{
    view.SetSelected(node(0));  // France, collapsed
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_Plus);
    QTest::keyClicks(&view, QStringLiteral("l"));
    EXPECT_EQ(view.Selected()->Text(), "Lyon");
    EXPECT_TRUE(view.isExpanded(view.Items()->IndexOf(node(0))));

    QTest::keyClick(&view, Qt::Key_Asterisk);
    QTest::keyClicks(&view, QStringLiteral("g"));
    EXPECT_EQ(view.Selected()->Text(), "Gamma");

    view.SetSelected(node(0));
    QTest::keyClick(&view, Qt::Key_Minus);
    QTest::keyClicks(&view, QStringLiteral("s"));
    EXPECT_EQ(view.Selected()->Text(), "Spain");
    EXPECT_FALSE(view.isExpanded(view.Items()->IndexOf(node(0))));
}

// Keys add up while each comes within the keyboard input interval of the
// one before; a key later than that starts a search of its own.
TEST_F(TTreeViewTest, shouldAddUpKeysOnlyWithinTheKeyboardInputInterval)
{
    const int interval = QApplication::keyboardInputInterval();
    ASSERT_GT(interval, 0);
    const struct {
        const char* name;
        int pauseMs;  // between "s" and "p"
        const char* selected;
    } cases[] = {
        {"at once", 0, "Spain"},
        {"just within", interval, "Spain"},
        {"too late", interval + 1, "Paris"},  // "p" alone, from Spain round to the top
    };
    view.expandAll();
    view.setFocus();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        view.SetSelected(node(0));
        nowMs += 10 * interval;
        QTest::keyClicks(&view, QStringLiteral("s"));
        ASSERT_EQ(view.Selected()->Text(), "Spain");
        nowMs += c.pauseMs;
        QTest::keyClicks(&view, QStringLiteral("p"));
        EXPECT_EQ(view.Selected()->Text(), c.selected);
    }
}

// A narrow tree and a long caption: the jump shows the caption's start with
// its country and city, not the caption's end.
TEST_F(TTreeViewTest, shouldKeepTheLevelsInSightAfterATypeAheadJump)
{
    TTreeNode* madrid = node(7);
    view.Items()->AddChild(madrid, QStringLiteral("Zebra Trading Company of the Eastern Provinces and Islands"));
    view.resize(120, 200);
    view.expandAll();
    QApplication::processEvents();
    view.SetSelected(node(0));
    view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum());
    view.setFocus();
    QTest::keyClicks(&view, QStringLiteral("ze"));
    ASSERT_EQ(view.Selected()->Text().left(5), "Zebra");
    QApplication::processEvents();
    EXPECT_EQ(view.horizontalScrollBar()->value(), 0);
}

// A caption the tree cuts off shows whole in a tooltip; the description the
// tree's owner gives follows it (alone when the caption is whole).
TEST_F(TTreeViewTest, shouldShowCutOffCaptionsAndDescriptionsInTooltips)
{
    const QString longCaption = QStringLiteral("Zebra Trading Company of the Eastern Provinces and Islands");
    view.Items()->AddChild(node(7), longCaption);
    view.Items()->OnDescribe = [](const TTreeNode& n) {
        return n.HasChildren() ? QStringLiteral("%1 below").arg(n.Count()) : QString();
    };
    view.expandAll();
    QApplication::processEvents();
    auto tooltipAt = [&](int index) {
        QToolTip::hideText();
        const QPoint point = view.visualRect(view.Items()->IndexOf(node(index))).center();
        QHelpEvent help(QEvent::ToolTip, point, view.viewport()->mapToGlobal(point));
        QApplication::sendEvent(view.viewport(), &help);
        return help.isAccepted() && QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tooltipAt(9), longCaption);
    EXPECT_EQ(tooltipAt(7), "2 below");  // Madrid
    EXPECT_EQ(tooltipAt(2), "");         // Alpha, whole
    EXPECT_EQ(view.Items()->IndexOf(node(0)).data(Qt::AccessibleDescriptionRole).toString(), "2 below");
}

TEST_F(TTreeViewTest, shouldLeaveNoSelectionWhenSelectedNodeOrAncestorIsDeleted)
{
    struct Case {
        int select;
        int remove;
        const char* after;
    };
    // select Alpha and delete Alpha; select Alpha and delete its country.
    for (const Case c : {Case{2, 2, "France{Paris{Beta},Lyon{Gamma}},Spain{Madrid{Delta}}"},
                         Case{2, 0, "Spain{Madrid{Delta}}"}}) {
        SetUp();
        view.Items()->Clear();
        BuildTree(*view.Items(), "France{Paris{Alpha,Beta},Lyon{Gamma}},Spain{Madrid{Delta}}");
        view.SetSelected(node(c.select));
        changes.clear();

        view.Items()->Delete(node(c.remove));

        EXPECT_EQ(TreeString(*view.Items()), c.after);
        EXPECT_EQ(view.Selected(), nullptr);
        EXPECT_FALSE(view.currentIndex().isValid());
        EXPECT_TRUE(view.selectionModel()->selectedIndexes().isEmpty());
        EXPECT_EQ(changes, QStringList{"-"});
    }
}

TEST_F(TTreeViewTest, shouldNotReportDeletingOtherNodes)
{
    view.SetSelected(node(2));
    changes.clear();
    view.Items()->Delete(node(3));  // Beta
    view.Items()->Delete(view.Items()->FindRoot("Spain"));
    EXPECT_EQ(view.Selected()->Text(), "Alpha");
    EXPECT_TRUE(changes.isEmpty());
}

// What is painted during an update: TreeRepaintTest.
TEST_F(TTreeViewTest, shouldNotHoldBackOnChangeInNestedUpdates)
{
    view.Items()->BeginUpdate();
    view.Items()->BeginUpdate();
    view.SetSelected(node(2));
    EXPECT_EQ(changes, QStringList{"Alpha"});
    view.Items()->EndUpdate();
    view.Items()->EndUpdate();
    EXPECT_EQ(changes, QStringList{"Alpha"});
}

// Inside an update, losing the selection is reported when the update ends,
// and not at all when a node was selected meanwhile (a post selecting its
// record's new leaf): the handler never hears of a moment without one.
TEST_F(TTreeViewTest, shouldReportALostSelectionWhenTheUpdateEndsWithNone)
{
    view.SetSelected(node(2));  // Alpha
    changes.clear();
    {
        TTreeNodes::UpdateScope update(*view.Items());
        view.Items()->Delete(node(2));
        EXPECT_EQ(view.Selected(), nullptr);
        view.SetSelected(node(2));  // Beta, now the first child
    }
    EXPECT_EQ(changes, QStringList{"Beta"});

    changes.clear();
    {
        TTreeNodes::UpdateScope update(*view.Items());
        view.Items()->Delete(node(2));
        EXPECT_TRUE(changes.isEmpty()) << "not before the update ends";
    }
    EXPECT_EQ(changes, QStringList{"-"});
    EXPECT_EQ(view.Selected(), nullptr);

    // An update that ends with an error: the handler hears of it after.
    view.SetSelected(node(3));  // Gamma
    changes.clear();
    try {
        TTreeNodes::UpdateScope update(*view.Items());
        view.Items()->Delete(node(3));
        throw std::runtime_error("failed halfway");
    } catch (const std::runtime_error&) {
        EXPECT_TRUE(changes.isEmpty());
    }
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(changes, QStringList{"-"});

    // Outside an update, at once.
    view.SetSelected(node(4));
    changes.clear();
    view.Items()->Delete(node(4));
    EXPECT_EQ(changes, QStringList{"-"});
}

TEST_F(TTreeViewTest, shouldHandErrorsOfOnChangeToTheApplication)
{
    TApplication application;
    QStringList reported;
    application.OnException = [&](QObject* sender, const Exception& e) {
        EXPECT_EQ(sender, &view);
        reported << e.Message();
    };
    view.OnChange = [](QObject*, TTreeNode*) { throw Exception("Record not found"); };
    view.SetSelected(node(2));
    EXPECT_EQ(reported, QStringList{"Record not found"});
    EXPECT_EQ(view.Selected(), node(2));
}

TEST_F(TTreeViewTest, shouldDrawStateImageOfEachNode)
{
    TImageList images;
    for (const QColor color : {Qt::cyan, Qt::red}) {
        QPixmap pixmap(16, 16);
        pixmap.fill(color);
        images.Add(QIcon(pixmap));
    }
    view.SetStateImages(&images);
    node(0)->SetStateIndex(1);  // France: red
    node(6)->SetStateIndex(0);  // Spain: none
    view.SetHideSelection(false);

    auto redPixels = [this](TTreeNode* n) {
        const QRect row = view.visualRect(view.Items()->IndexOf(n));
        const QImage image = view.viewport()->grab(QRect(0, row.top(), view.viewport()->width(), row.height())).toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                count += image.pixelColor(x, y) == QColor(Qt::red);
        return count;
    };
    EXPECT_GE(redPixels(node(0)), 100);
    EXPECT_EQ(redPixels(node(6)), 0);
}

// Read-only captions take no editor: not from F2, a double-click or a click
// on the selected node; typing then only searches.
TEST_F(TTreeViewTest, shouldEditNoCaptionInPlaceWhenReadOnly)
{
    view.SetReadOnly(true);
    view.expandAll();
    TTreeNode* alpha = node(2);
    view.SetSelected(alpha);
    view.setFocus();
    const QPoint centre = view.visualRect(view.Items()->IndexOf(alpha)).center();

    QTest::keyClick(&view, Qt::Key_F2);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, centre);
    QTest::keyClicks(QApplication::focusWidget(), "Zed");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);

    EXPECT_TRUE(view.findChildren<QLineEdit*>().isEmpty());
    EXPECT_EQ(QApplication::focusWidget(), &view);
    EXPECT_EQ(TreeString(*view.Items()), "France{Paris{Alpha,Beta},Lyon{Gamma}},Spain{Madrid{Delta}}");
    EXPECT_EQ(view.Selected(), alpha);
}

// Each level is drawn Indent pixels to the right of its parent.
TEST_F(TTreeViewTest, shouldIndentEachLevelByIndent)
{
    view.expandAll();
    for (const int indent : {19, 30}) {
        view.SetIndent(indent);
        QApplication::processEvents();
        for (const int child : {1, 2}) {  // Paris under France, Alpha under Paris
            const QRect parentRect = view.visualRect(view.Items()->IndexOf(node(child)->Parent()));
            const QRect childRect = view.visualRect(view.Items()->IndexOf(node(child)));
            EXPECT_EQ(childRect.left() - parentRect.left(), indent) << node(child)->Text().toStdString();
        }
    }
}

// A screen reader sees a tree whose children are its column's header cell
// and the rows shown: each with its caption and state, each found again at
// its own index, and a row keeps describing its node while the tree changes
// around it.
TEST_F(TTreeViewTest, shouldTellAssistiveTechnologyTheRowsShown)
{
    QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(&view);
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->role(), QAccessible::Tree);
    EXPECT_EQ(tree->childCount(), 3);  // the header, France, Spain
    EXPECT_EQ(tree->child(0)->role(), QAccessible::ColumnHeader);

    view.SetSelected(node(2));  // Alpha: France and Paris open
    view.setFocus();
    QStringList rows;
    for (int i = 1; i < tree->childCount(); ++i) {
        QAccessibleInterface* row = tree->child(i);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->role(), QAccessible::TreeItem);
        EXPECT_EQ(tree->indexOfChild(row), i);
        EXPECT_EQ(row->parent(), tree);
        const QAccessible::State state = row->state();
        rows << row->text(QAccessible::Name) + (state.selected ? "*" : "")
                    + (state.expandable ? (state.expanded ? "-" : "+") : "");
    }
    EXPECT_EQ(rows, (QStringList{"France-", "Paris-", "Alpha*", "Beta", "Lyon+", "Spain+"}));

    QAccessibleInterface* beta = tree->child(4);
    view.Items()->Delete(node(2));  // Alpha goes: Beta moves up a row
    EXPECT_EQ(beta->text(QAccessible::Name), "Beta");
    EXPECT_EQ(tree->indexOfChild(beta), 3);
    EXPECT_EQ(tree->child(3), beta);
    const QRect betaRect = view.visualRect(view.Items()->IndexOf(node(2)));
    const QPoint inBeta = view.viewport()->mapToGlobal(betaRect.center());
    EXPECT_EQ(tree->childAt(inBeta.x(), inBeta.y()), beta);
    EXPECT_EQ(tree->child(99), nullptr);
}

// Captions drawn from the delegate's cache look exactly as the style draws
// them: selected or not, with the keyboard's focus frame or not, with a
// state image or none, a caption too wide for its row, and in another font.
TEST_F(TTreeViewTest, shouldDrawCachedCaptionsAsTheStyleDoes)
{
    TImageList images;
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::red);
    images.Add(QIcon(pixmap));
    images.Add(QIcon(pixmap));
    StateImageDelegate delegate;
    delegate.SetImages(&images);
    TTreeNode* alpha = node(2);
    alpha->SetStateIndex(1);
    TTreeNode* beta = node(3);
    beta->SetText("Beta with a caption far too long for the narrow row it is drawn in");

    struct Case {
        TTreeNode* node;
        QStyle::State state;
        int width;
        int pixelSize;
    };
    const QStyle::State on = QStyle::State_Enabled | QStyle::State_Active;
    const Case cases[] = {
        {alpha, on, 200, 0},
        {alpha, on | QStyle::State_Selected, 200, 0},
        {alpha, on | QStyle::State_Selected | QStyle::State_HasFocus, 200, 0},
        {alpha, QStyle::State_Enabled | QStyle::State_Selected, 200, 0},  // the window inactive
        {alpha, on | QStyle::State_HasFocus, 200, 0},
        {node(0), on | QStyle::State_Selected, 200, 0},  // no state image
        {beta, on | QStyle::State_Selected | QStyle::State_HasFocus, 90, 0},
        {alpha, on | QStyle::State_Selected, 200, 17},
    };
    for (const Case& c : cases) {
        QStyleOptionViewItem option;
        option.initFrom(&view);
        option.widget = &view;
        option.state = c.state;
        option.rect = QRect(0, 0, c.width, 20);
        option.showDecorationSelected = true;
        option.viewItemPosition = QStyleOptionViewItem::OnlyOne;
        option.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;  // as item views set it
        if (c.pixelSize > 0)
            option.font.setPixelSize(c.pixelSize);
        auto draw = [&](bool cached) {
            QImage image(option.rect.size(), QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            delegate.SetCaptionCache(cached);
            delegate.paint(&painter, option, view.Items()->IndexOf(c.node));
            return image;
        };
        const QImage byStyle = draw(false);
        EXPECT_EQ(draw(true), byStyle) << c.node->Text().toStdString() << " state " << int(c.state);
        EXPECT_EQ(draw(true), byStyle) << "from the cache: " << c.node->Text().toStdString();
    }
}

} // namespace

// Rows are as high in a tree that started empty as in one loaded whole: the
// first node added, before it has its state image, sets no row height.
TEST(TTreeViewRowHeightTest, shouldKeepRowsAsHighWhenAnEmptyTreeGetsItsFirstNodes)
{
    TImageList images(nullptr, QSize(28, 28));
    QPixmap pixmap(28, 28);
    pixmap.fill(Qt::blue);
    for (int i = 0; i < 4; ++i)
        images.Add(QIcon(pixmap));
    // As the program adds a record's path: each node, then its image.
    auto addPath = [](TTreeNodes& tree) {
        TTreeNode* parent = nullptr;
        for (const char* caption : {"France", "Paris", "Alpha"}) {
            parent = tree.AddChildObject(parent, QString::fromLatin1(caption), QVariant());
            parent->SetStateIndex(parent->Level() + 1);
        }
    };
    auto showView = [&](TTreeView& view) {
        view.SetStateImages(&images);
        view.resize(300, 200);
        view.show();
        return QTest::qWaitForWindowExposed(&view);
    };

    TTreeView loaded;
    addPath(*loaded.Items());
    ASSERT_TRUE(showView(loaded));
    loaded.expandAll();

    TTreeView grown;
    ASSERT_TRUE(showView(grown));
    QApplication::processEvents();  // painted empty
    addPath(*grown.Items());
    grown.expandAll();
    QApplication::processEvents();

    EXPECT_GE(loaded.RowHeight(), 28);
    EXPECT_EQ(grown.RowHeight(), loaded.RowHeight());
    for (int row = 0; row < 3; ++row) {
        const QRect rect = grown.visualRect(grown.Items()->IndexOf(grown.NodeOfRow(row)));
        EXPECT_EQ(rect, loaded.visualRect(loaded.Items()->IndexOf(loaded.NodeOfRow(row)))) << row;
    }
}

// Every member of the view holds its value when the view's own first child
// (its tree) arrives: adding a child sends the view an event, which the
// view handles with its own flags. The view is built over memory holding a
// stale pattern, as the heap may hand it out.
TEST(TTreeViewConstructionTest, shouldSetItsMembersBeforeMakingItsChildren)
{
    constexpr unsigned char stale = 0xBE;
    alignas(TTreeView) unsigned char memory[sizeof(TTreeView)];
    std::memset(memory, stale, sizeof memory);
    auto* view = reinterpret_cast<TTreeView*>(memory);

    quintptr stalePointer = 0;
    std::memset(&stalePointer, stale, sizeof stalePointer);
    int staleInt = 0;
    std::memset(&staleInt, stale, sizeof staleInt);

    // Sees the events the view itself is sent once its own constructor runs
    // (before that, the Qt classes below it are being built).
    struct Watcher : QObject {
        QObject* target = nullptr;
        TTreeView* view = nullptr;
        QStringList seen;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (watched == target && event->type() == QEvent::ChildAdded
                && watched->metaObject() == &TTreeView::staticMetaObject) {
                seen << QStringLiteral("items %1 indent %2")
                            .arg(reinterpret_cast<quintptr>(view->Items()), 0, 16)
                            .arg(view->Indent());
            }
            return false;
        }
    } watcher;
    watcher.target = static_cast<QObject*>(view);
    watcher.view = view;
    qApp->installEventFilter(&watcher);
    new (memory) TTreeView;
    qApp->removeEventFilter(&watcher);

    ASSERT_FALSE(watcher.seen.isEmpty());
    const QString staleItems = QStringLiteral("items %1").arg(stalePointer, 0, 16);
    const QString staleIndent = QStringLiteral("indent %1").arg(staleInt);
    for (const QString& seen : std::as_const(watcher.seen)) {
        EXPECT_FALSE(seen.startsWith(staleItems)) << seen.toStdString();
        EXPECT_FALSE(seen.endsWith(staleIndent)) << seen.toStdString();
    }
    EXPECT_EQ(static_cast<QObject*>(view->Items())->parent(), view);
    view->~TTreeView();
}

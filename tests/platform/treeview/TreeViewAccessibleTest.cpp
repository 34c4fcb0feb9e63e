#include "platform/controls/Announcer.h"
#include "platform/tree/CaptionOrder.h"
#include "platform/treeview/TTreeView.h"
#include "platform/treeview/TreeRowAccessible.h"
#include "platform/treeview/TreeViewAccessible.h"
#include "support/TreeString.h"

#include <QAccessible>
#include <QApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QTest>
#include <QTreeView>
#include <functional>
#include <gtest/gtest.h>

namespace {

QString StateText(const QAccessible::State& state)
{
    QStringList names;
    const std::pair<bool, const char*> flags[] = {
        {bool(state.selected), "selected"},     {bool(state.focused), "focused"},
        {bool(state.expandable), "expandable"}, {bool(state.expanded), "expanded"},
        {bool(state.collapsed), "collapsed"},   {bool(state.invisible), "invisible"},
        {bool(state.offscreen), "offscreen"},   {bool(state.selectable), "selectable"},
        {bool(state.focusable), "focusable"},   {bool(state.active), "active"},
        {bool(state.disabled), "disabled"},     {bool(state.checked), "checked"},
        {bool(state.multiSelectable), "multi"}, {bool(state.extSelectable), "extended"},
        {bool(state.invalid), "invalid"},
    };
    for (const auto& [set, name] : flags) {
        if (set)
            names << QString::fromLatin1(name);
    }
    return names.join(QLatin1Char(' '));
}

// Everything a screen reader can ask of a tree view's accessible object,
// one line per answer: its interfaces, its children (the header cell, then
// a cell per row shown), the table's rows and the selection.
QString Describe(QAccessibleInterface* tree)
{
    QStringList lines;
    QAccessibleTableInterface* table = tree->tableInterface();
    lines << QStringLiteral("role %1, table %2, action %3")
                 .arg(tree->role())
                 .arg(table != nullptr)
                 .arg(tree->actionInterface() != nullptr);
    if (!table)
        return lines.join(QLatin1Char('\n'));
    lines << QStringLiteral("%1 rows x %2 columns, %3 children")
                 .arg(table->rowCount())
                 .arg(table->columnCount())
                 .arg(tree->childCount());
    for (int i = 0; i < tree->childCount(); ++i) {
        QAccessibleInterface* child = tree->child(i);
        if (!child) {
            lines << QStringLiteral("child %1: none").arg(i);
            continue;
        }
        QString line = QStringLiteral("child %1: role %2 '%3' [%4] at %5")
                           .arg(i)
                           .arg(child->role())
                           .arg(child->text(QAccessible::Name), StateText(child->state()))
                           .arg(tree->indexOfChild(child));
        if (QAccessibleTableCellInterface* cell = child->tableCellInterface()) {
            const QList<QAccessibleInterface*> headers = cell->columnHeaderCells();
            line += QStringLiteral(", cell %1,%2 selected %3 headers %4")
                        .arg(cell->rowIndex())
                        .arg(cell->columnIndex())
                        .arg(cell->isSelected())
                        .arg(headers.size());
            // Qt's cells make their header cells for the caller, who deletes
            // them; ours hand out the one their tree keeps as its first child.
            for (QAccessibleInterface* header : headers) {
                if (header != tree->child(0))
                    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(header));
            }
        }
        if (QAccessibleActionInterface* actions = child->actionInterface())
            line += QStringLiteral(", actions ") + actions->actionNames().join(QLatin1Char('|'));
        lines << line;
    }
    for (int row = 0; row < table->rowCount(); ++row) {
        QAccessibleInterface* cell = table->cellAt(row, 0);
        lines << QStringLiteral("row %1: '%2' selected %3, child %4")
                     .arg(row)
                     .arg(cell ? cell->text(QAccessible::Name) : QStringLiteral("none"))
                     .arg(table->isRowSelected(row))
                     .arg(cell ? tree->indexOfChild(cell) : -1);
    }
    // How many only: Qt's tree view names a selected cell by the row's place
    // among its siblings, not among the rows shown (see SelectedCells).
    lines << QStringLiteral("selected cells %1, rows %2").arg(table->selectedCellCount()).arg(table->selectedRowCount());
    return lines.join(QLatin1Char('\n'));
}

QStringList SelectedCells(QAccessibleInterface* tree)
{
    QStringList names;
    for (QAccessibleInterface* cell : tree->tableInterface()->selectedCells())
        names << cell->text(QAccessible::Name);
    return names;
}

// What assistive technology heard: each event as its type and the name of
// the row (or object) it concerns, per view.
struct Heard {
    static inline QHash<QObject*, QStringList>* events = nullptr;

    static void Handler(QAccessibleEvent* event)
    {
        if (!events)
            return;
        QString line = QString::number(event->type());
        if (event->type() == QAccessible::StateChanged) {
            const QAccessible::State changed = static_cast<QAccessibleStateChangeEvent*>(event)->changedStates();
            line += QStringLiteral(" changed [%1]").arg(StateText(changed));
        }
        QAccessibleInterface* iface = event->accessibleInterface();
        if (iface) {
            line += QStringLiteral(" '%1' [%2]").arg(iface->text(QAccessible::Name), StateText(iface->state()));
        }
        QObject* source = event->object();
        if (!source && iface && iface->parent())
            source = iface->parent()->object();
        (*events)[source] << line;
    }
};

// Our tree view and Qt's own tree view over the same tree, side by side:
// every step is done to both, and assistive technology must see the same.
class TreeViewAccessibleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CaptionOrder::SetLocale(QLocale::c());
        BuildTree(*view->Items(), "France{Paris{Alpha,Beta},Lyon{Gamma}},Spain{Madrid{Delta}}");
        reference->setModel(view->Items());
        reference->setHeaderHidden(true);
        reference->setSelectionMode(QAbstractItemView::SingleSelection);
        reference->setSelectionBehavior(QAbstractItemView::SelectRows);
        auto* layout = new QHBoxLayout(&window);
        layout->addWidget(new QLineEdit);  // takes the focus: neither view gets a current row from it
        layout->addWidget(view);
        layout->addWidget(reference);
        window.resize(600, 400);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    // Events go out only while accessibility is active, which takes a
    // platform that has it (see AccessibleRunTest).
    bool Listen()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb")
            || !QTest::qWaitFor([] { return QAccessible::isActive(); }, 10000))
            return false;
        Heard::events = &heard;
        QAccessible::installUpdateHandler(&Heard::Handler);
        return true;
    }

    void TearDown() override
    {
        QAccessible::installUpdateHandler(nullptr);
        Heard::events = nullptr;
    }

    TTreeNode* Find(const QString& caption) const
    {
        for (TTreeNode* node = view->Items()->GetFirstNode(); node; node = node->GetNext()) {
            if (node->Text() == caption)
                return node;
        }
        return nullptr;
    }
    QModelIndex IndexOf(const QString& caption) const { return view->Items()->IndexOf(Find(caption)); }

    void Expand(const QString& caption, bool expanded = true)
    {
        const QModelIndex index = IndexOf(caption);
        expanded ? view->expand(index) : view->collapse(index);
        expanded ? reference->expand(index) : reference->collapse(index);
    }
    void Select(const QString& caption)
    {
        view->SetSelected(Find(caption));
        reference->setCurrentIndex(IndexOf(caption));
    }

    QString Ours() { return Describe(QAccessible::queryAccessibleInterface(view)); }
    QString Theirs() { return Describe(QAccessible::queryAccessibleInterface(reference)); }

    QWidget window;
    TTreeView* view = new TTreeView;
    QTreeView* reference = new QTreeView;
    QHash<QObject*, QStringList> heard;
};

// The cases that need accessibility active: run only by AccessibleRunTest, in
// a process of its own where it is (the suite's name keeps them out of the
// suites ctest lists).
class TreeViewAccessibleInChildProcess : public TreeViewAccessibleTest {};

// Through expanding, collapsing, selecting, a post (a company renamed and
// moved to another city), a delete and another user's change followed,
// a screen reader finds in our view what it found in Qt's: the same
// interfaces, rows, positions, states, actions and selection.
TEST_F(TreeViewAccessibleTest, shouldShowAssistiveTechnologyWhatQtsTreeViewShows)
{
    const std::pair<const char*, std::function<void()>> steps[] = {
        {"collapsed", [] {}},
        {"France expanded", [&] { Expand("France"); }},
        {"Alpha selected", [&] { Expand("Paris"); Select("Alpha"); }},
        {"Paris collapsed", [&] { Expand("Paris", false); }},
        {"Beta selected", [&] { Expand("Paris"); Select("Beta"); }},
        {"a post", [&] {
             Expand("Lyon");
             Find("Alpha")->Delete();
             view->Items()->AddChild(Find("Lyon"), QStringLiteral("Alpine"));
         }},
        {"a delete", [&] { Find("Gamma")->Delete(); }},
        {"another user's change", [&] {
             Expand("Spain");
             Expand("Madrid");
             view->Items()->AddChild(Find("Madrid"), QStringLiteral("Echo"));
             Find("Delta")->SetText(QStringLiteral("Delta Two"));
         }},
        {"France collapsed", [&] { Expand("France", false); }},
    };
    for (const auto& [name, step] : steps) {
        step();
        QApplication::processEvents();
        EXPECT_EQ(Ours().toStdString(), Theirs().toStdString()) << "after: " << name;
        // The selected cell is the selected row, when it shows.
        const TTreeNode* selected = view->Selected();
        const bool shown = selected && view->RowOfNode(selected) >= 0;
        EXPECT_EQ(SelectedCells(QAccessible::queryAccessibleInterface(view)),
                  shown ? QStringList{selected->Text()} : QStringList())
            << "after: " << name;
    }
}

// Selecting a row tells assistive technology which row left the selection
// and which joined it, as Qt's tree view does.
TEST_F(TreeViewAccessibleInChildProcess, shouldAnnounceTheSelectionAsQtsTreeViewDoes)
{
    if (!Listen())
        GTEST_SKIP() << "accessibility is not active here: AccessibleRunTest runs this case where it is";
    Expand("France");
    Expand("Paris");
    for (const char* caption : {"Alpha", "Beta", "Lyon"}) {
        heard.clear();
        Select(QString::fromLatin1(caption));
        auto selectionEvents = [](const QStringList& events) {
            QStringList kept;
            for (const QString& event : events) {
                const int type = event.section(QLatin1Char(' '), 0, 0).toInt();
                if (type == QAccessible::SelectionAdd || type == QAccessible::SelectionRemove
                    || type == QAccessible::Selection)
                    kept << event;
            }
            return kept;
        };
        const QStringList ours = selectionEvents(heard.value(view));
        EXPECT_FALSE(ours.isEmpty()) << caption;
        EXPECT_EQ(ours, selectionEvents(heard.value(reference))) << caption;
    }
}

// What Qt's tree view never told: a row's level, and that a row opened or
// closed, whichever key did it.
TEST_F(TreeViewAccessibleInChildProcess, shouldTellEachRowsLevelAndAnnounceExpandingAndCollapsing)
{
    if (!Listen())
        GTEST_SKIP() << "accessibility is not active here: AccessibleRunTest runs this case where it is";
    Expand("France");
    Expand("Paris");
    QAccessibleTableInterface* table = QAccessible::queryAccessibleInterface(view)->tableInterface();
    QStringList levels;
    for (int row = 0; row < table->rowCount(); ++row) {
        QAccessibleInterface* cell = table->cellAt(row, 0);
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
        const int level = cell->attributesInterface()->attributeValue(QAccessible::Attribute::Level).toInt();
#else
        const int level = static_cast<TreeRowAccessible*>(cell)->Level();
#endif
        levels << QStringLiteral("%1 %2").arg(cell->text(QAccessible::Name)).arg(level);
    }
    EXPECT_EQ(levels, (QStringList{"France 1", "Paris 2", "Alpha 3", "Beta 3", "Lyon 2", "Spain 1"}));
    // The description, which Qt 6.4's bridge does hand on, leads with the
    // level and the place among the siblings, then what the tree tells.
    view->Items()->OnDescribe = [](const TTreeNode& node) {
        return node.HasChildren() ? QStringLiteral("%1 below").arg(node.Count()) : QString();
    };
    QStringList descriptions;
    for (int row = 0; row < table->rowCount(); ++row)
        descriptions << table->cellAt(row, 0)->text(QAccessible::Description);
    view->Items()->OnDescribe = nullptr;
    EXPECT_EQ(descriptions, (QStringList{"level 1, 1 of 2, 2 below", "level 2, 1 of 2, 2 below", "level 3, 1 of 2",
                                         "level 3, 2 of 2", "level 2, 2 of 2, 1 below", "level 1, 2 of 2, 1 below"}));

    view->SetSelected(Find("Lyon"));
    // The row the user is on is spoken only while the view has the focus,
    // which takes an active window.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    view->setFocus();
    ASSERT_TRUE(view->hasFocus());
    struct Case {
        Qt::Key key;
        const char* heard;  // the state change announced, on Lyon
    };
    const Case cases[] = {
        {Qt::Key_Right, "expanded"},
        {Qt::Key_Left, "collapsed"},
        {Qt::Key_Plus, "expanded"},
        {Qt::Key_Minus, "collapsed"},
        {Qt::Key_Asterisk, "expanded"},
    };
    for (const Case& c : cases) {
        heard.clear();
        QTest::keyClick(view, c.key);
        QStringList changes;
        for (const QString& event : heard.value(view)) {
            if (event.startsWith(QString::number(QAccessible::StateChanged) + QLatin1Char(' ')))
                changes << event;
        }
        const bool expanded = QLatin1String(c.heard) == QLatin1String("expanded");
        const QString wanted = QStringLiteral("%1 changed [expanded collapsed] 'Lyon' [%2]")
                                   .arg(QAccessible::StateChanged)
                                   .arg(expanded ? "selected focused expandable expanded selectable focusable"
                                                 : "selected focused expandable selectable focusable");
        EXPECT_EQ(changes, QStringList{wanted}) << int(c.key);
        // Qt 6.4's bridge drops that state change: the words go out once
        // more, as a notification shown.
        EXPECT_EQ(Announcer::For(view)->LastMessage(), QLatin1String(c.heard)) << int(c.key);
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
        const QStringList shown = heard.value(Announcer::For(view));
        EXPECT_EQ(shown.filter(QRegularExpression(QStringLiteral("^%1 '").arg(QAccessible::ObjectShow))),
                  QStringList{QStringLiteral("%1 '%2' []").arg(QAccessible::ObjectShow).arg(QLatin1String(c.heard))})
            << int(c.key) << " " << shown.join(QLatin1Char('|')).toStdString();
#endif
    }
    // A node opened on the way to a selection is not the row the user is on:
    // nothing is said of it.
    Expand("Paris", false);
    heard.clear();
    const QString before = Announcer::For(view)->LastMessage();
    view->SetSelected(Find("Beta"));
    EXPECT_TRUE(view->isExpanded(IndexOf("Paris")));
    EXPECT_EQ(Announcer::For(view)->LastMessage(), before);
#if QT_VERSION < QT_VERSION_CHECK(6, 8, 0)
    EXPECT_EQ(heard.value(Announcer::For(view)), QStringList{});
#endif
    // Qt's own view stays silent.
    heard.clear();
    reference->expand(IndexOf("Lyon"));
    reference->collapse(IndexOf("Lyon"));
    for (const QString& event : heard.value(reference))
        EXPECT_FALSE(event.startsWith(QString::number(QAccessible::StateChanged) + QLatin1Char(' '))) << event.toStdString();
}

// Accessibility is active only where Qt has a bridge to assistive
// technology: on X, with an accessibility bus. The cases above that need it
// run again in a process of their own, on a virtual display with a session
// bus whose accessibility bus is started, and Qt's AT-SPI bridge on as when
// a screen reader runs.
TEST(AccessibleRunTest, shouldPassWithAccessibilityActive)
{
    if (qgetenv("QT_QPA_PLATFORM") == "xcb")
        GTEST_SKIP() << "this is that run";
    for (const char* tool : {"xvfb-run", "dbus-run-session", "dbus-send"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is missing (scripts/install-deps installs it)";
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    QProcess run;
    run.setProcessEnvironment(environment);
    run.setProcessChannelMode(QProcess::MergedChannels);
    // Qt's bridge looks for the accessibility bus when it starts: the bus is
    // asked for first, which starts it.
    run.start(QStringLiteral("xvfb-run"),
              {QStringLiteral("-a"), QStringLiteral("dbus-run-session"), QStringLiteral("--"), QStringLiteral("sh"),
               QStringLiteral("-c"),
               QStringLiteral("dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                              "org.a11y.Bus.GetAddress >/dev/null && exec \"$0\" "
                              "--gtest_filter=TreeViewAccessibleTest.*:TreeViewAccessibleInChildProcess.*"),
               QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(run.waitForFinished(300000));
    const std::string output = run.readAll().toStdString();
    EXPECT_EQ(run.exitStatus(), QProcess::NormalExit) << output;
    EXPECT_EQ(run.exitCode(), 0) << output;
    EXPECT_EQ(output.find("SKIPPED"), std::string::npos) << output;
    EXPECT_NE(output.find("[  PASSED  ]"), std::string::npos) << output;
    EXPECT_NE(output.find("[       OK ] TreeViewAccessibleInChildProcess."), std::string::npos) << output;
}

} // namespace

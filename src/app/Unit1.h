#pragma once

#include "platform/application/TStringList.h"
#include "platform/controls/TDBEdit.h"
#include "platform/controls/TDBNavigator.h"
#include "platform/controls/TForm.h"
#include "platform/controls/TImageList.h"
#include "platform/controls/TLabel.h"
#include "platform/data/TDataSource.h"
#include "platform/data/TTable.h"
#include "platform/treeview/TTreeView.h"

#include <memory>

class CustomerHistory;
class CustomerUndo;
class FindBar;
class NoticeLabel;
class OnDemandTree;
class QLabel;
class RecordLeafSync;
class SlicedTreeRead;
class TreeFollower;

namespace Ui {
class TForm1;
}

// The main window: the customer table as a tree of countries, cities and
// companies beside a record editor and a navigator, kept in step through
// the handlers below. The visible controls come from Unit1.ui; the
// non-visual components and the handler bindings are set up here.
class TForm1 : public TForm {
    Q_OBJECT
public:
    // Loads the layout, opens Table1 (an error there escapes: the form is not
    // created) and runs FormCreate (its errors go to the error box).
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

private:
    std::unique_ptr<Ui::TForm1> ui;

public:
    TTreeView* TreeView1;
    TDBEdit* DBEdit1;
    TDBEdit* DBEdit2;
    TDBNavigator* DBNavigator1;
    TDBEdit* DBEdit3;
    TDBEdit* DBEdit4;
    TLabel* Label1;
    TLabel* Label2;
    TLabel* Label3;
    TLabel* Label4;
    TImageList* ImageList1;
    TTable* Table1;
    TDataSource* DataSource1;

    // The current record's path: Country, City, Company.
    TStringList* GetFieldList();
    // The path of the current record's leaf as the tree shows it: the
    // selected leaf's when it carries the current record, else GetFieldList.
    TStringList* GetShownPath();

    void FormCreate(QObject* Sender);
    void FormCloseQuery(QObject* Sender, bool& CanClose);
    void TreeView1Change(QObject* Sender, TTreeNode* Node);
    void Table1BeforeEdit(TDataSet* DataSet);
    void Table1BeforeDelete(TDataSet* DataSet);
    void Table1AfterInsert(TDataSet* DataSet);
    void Table1AfterPost(TDataSet* DataSet);
    void Table1AfterDelete(TDataSet* DataSet);

    // The path remembered between a before-edit or before-delete event and
    // the post or delete that follows it.
    TStringList FieldList;

    // Whether the tree is still being built from the table. A large table is
    // read while the window is up (it shows progress in the tree's place and
    // keeps answering); the editor and navigator are off until the tree is
    // ready.
    bool IsBuilding() const { return m_build != nullptr; }
    // Tables of more records than this are read while the window is up; a
    // smaller one is read before the constructor returns.
    static void SetBackgroundBuildThreshold(qint64 records);
    static qint64 BackgroundBuildThreshold();

    // The tree and the table are kept in step by a RecordLeafSync, with the
    // path routines the handlers above use, for other users' changes too
    // (TreeFollower).
    // Reads the whole tree again from the table, keeping the selected
    // record, the expanded nodes and the scroll position (F5).
    void ReloadTree();
    bool IsReloading() const;
    // The line under the navigator that tells of other users' changes to the
    // record being edited; hides itself after a while.
    QLabel* ChangeNotice() const;
    static void SetChangeNoticeDuration(int ms);
    // The find field under the tree (Ctrl+F), hidden until asked for.
    FindBar* Find() const { return m_findBar; }
    // Undo and redo of this window's posts and deletes (Ctrl+Z, Ctrl+Shift+Z
    // or Ctrl+Y, with the focus in the tree or the navigator).
    CustomerUndo* Undo() const { return m_undo; }
    // A company's versions, or the companies deleted from a city or a
    // country, from the change log (Ctrl+H with the focus in the tree).
    CustomerHistory* History() const { return m_history; }
    // The tree read a level at a time (a table too large to read whole, or
    // an alias's tree=on-demand), or nullptr where the table is read whole.
    OnDemandTree* OnDemand() const { return m_onDemand.get(); }

signals:
    // A reload (F5, or other users' changes without a change log) is done.
    void TreeReloaded();
    // The tree is built and its first company selected (or the build failed).
    void TreeReady();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void FinishBuild();
    void AbandonBuild();
    void ShowProgress();

    NoticeLabel* m_notice = nullptr;
    RecordLeafSync* m_sync = nullptr;
    TreeFollower* m_follower = nullptr;
    FindBar* m_findBar = nullptr;
    CustomerUndo* m_undo = nullptr;
    CustomerHistory* m_history = nullptr;

    std::unique_ptr<OnDemandTree> m_onDemand;
    // Why a table large enough to be read on demand is read whole, for the title.
    QString m_wholeTreeReason;
    std::unique_ptr<SlicedTreeRead> m_build;
    qint64 m_buildTotal = 0;
    QLabel* m_progress = nullptr;
};

extern TForm1* Form1;

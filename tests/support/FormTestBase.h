#pragma once

#include "app/Unit1.h"
#include "platform/gui/TApplication.h"
#include "support/DatabaseFixture.h"

#include <QStringList>
#include <memory>

// What every suite of the main window needs, beside its gtest base:
//   class Unit1Test : public ::testing::TestWithParam<DatabaseBackend>, protected FormTestBase {...};
// the window opened on rows of either engine, its nodes found by path, its
// selection as a path, and (when asked) the errors its error box would have
// shown, collected instead of shown; otherwise they go to the scriptable
// message box (MessageDialog), its answers queued by the test. Caption
// order is the C locale's, so expected trees read the same on every machine;
// no message-box answer is left over from an earlier test.
// The leaf of the record with this key, the levels not read yet read first
// (a tree read on demand holds only the levels opened).
TTreeNode* LeafOfRecord(TForm1& form, const QVariant& key);

class FormTestBase {
protected:
    FormTestBase();
    virtual ~FormTestBase();

    // A table of rows (the demo schema unless options.ddl says otherwise),
    // then the window on it. The window goes before its database.
    void OpenForm(const QList<CustomerRow>& rows, const DatabaseFixtureOptions& options = {});
    // Shows the window and waits until the display has it, active.
    void ShowForm();
    // The window and its database go, the window first.
    void CloseForm();
    // From now on errors go to errors instead of the error box.
    void CollectErrors();

    // The node a path of captions names, nullptr where one is missing; the
    // levels on the way are read if they are not yet (a tree read on demand).
    TTreeNode* Node(const QStringList& path) const;
    // Reads every level not read yet: the tree as if every node were opened.
    void ReadWholeTree() const;
    void Select(const QStringList& path);
    // The selected node as "Country/City/Company"; "" when none.
    QString Selected() const;
    // The selected node's own caption; "-" when none.
    QString SelectedCaption() const;
    // The whole tree in one line (every level read), and the tree the
    // table's rows give.
    QString Tree() const;
    QString TableTree() const;

    TApplication application;
    QStringList errors;  // what the error box would have shown, after CollectErrors
    std::unique_ptr<DatabaseFixture> db;
    std::unique_ptr<TForm1> form;
};

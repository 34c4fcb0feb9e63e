#pragma once

#include "platform/controls/TDBEdit.h"
#include "platform/controls/TDBNavigator.h"
#include "platform/data/TDataSource.h"
#include "platform/data/TTable.h"
#include "platform/gui/MessageDialog.h"
#include "support/DatabaseFixture.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QToolButton>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <ostream>

// The program's record editor on a real customer table: Table1 ordered by
// Company, DataSource1 with AutoEdit off, the four edits and the navigator in
// a shown window. The table's five editing events are recorded in order.
class RecordEditorFixture : public ::testing::Test {
protected:
    // Numbers and company names sort alike, so the record current after opening in Company order
    // is also the one with CustNo 1.
    static QList<CustomerRow> ThreeCustomers()
    {
        return {
            { 1, "Alpha", "Paris", "France" },
            { 2, "Beta", "Lyon", "France" },
            { 3, "Gamma", "Madrid", "Spain" },
        };
    }

    void SetUp() override { MessageDialog::Reset(); }
    void TearDown() override
    {
        EXPECT_EQ(MessageDialog::UnexpectedCount(), 0) << "a message box came that the test did not expect";
        MessageDialog::Reset();
    }

    // Left to the test and not done in SetUp, so that each test can choose its own rows and
    // database options.
    void Open(const QList<CustomerRow>& rows = ThreeCustomers(), const DatabaseFixtureOptions& options = {})
    {
        db = std::make_unique<DatabaseFixture>(rows, options);
        table = std::make_unique<TTable>();
        table->setObjectName("Table1");
        table->SetDatabaseName(db->Alias());
        table->SetTableName("CUSTOMER.DB");
        table->SetIndexFieldNames("Company");
        const std::pair<TDataSetNotifyEvent*, QString> handlers[] = {
            { &table->BeforeEdit, "BeforeEdit" },
            { &table->BeforeDelete, "BeforeDelete" },
            { &table->AfterInsert, "AfterInsert" },
            { &table->AfterPost, "AfterPost" },
            { &table->AfterDelete, "AfterDelete" },
        };
        // The name is copied into the handler, which lives on after the loop and the array are
        // gone. Each handler only appends its name, so events shows which ones ran and in what
        // order.
        for (const auto& [event, name] : handlers)
            *event = [this, name = name](TDataSet*) { events << name; };
        table->SetActive(true);

        source = std::make_unique<TDataSource>();
        // Tests that want typing alone to start an edit switch this on after Open.
        source->SetAutoEdit(false);
        source->SetDataSet(table.get());

        form = std::make_unique<QWidget>();
        form->resize(420, 200);
        custNo = MakeEdit("CustNo", 20, 60);
        company = MakeEdit("Company", 42, 173);
        city = MakeEdit("City", 65, 108);
        country = MakeEdit("Country", 88, 108);
        // The form is the Qt parent and deletes the navigator, so the member is a plain pointer.
        navigator = new TDBNavigator(form.get());
        navigator->setGeometry(237, 130, 130, 20);
        navigator->SetDataSource(source.get());
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    // The edit belongs to the form as its Qt child; the returned pointer is valid only while the
    // form lives.
    TDBEdit* MakeEdit(const QString& field, int top, int width)
    {
        auto* edit = new TDBEdit(form.get());
        edit->setGeometry(237, top, width, 24);
        edit->SetDataSource(source.get());
        edit->SetDataField(field);
        return edit;
    }

    // Sends a real mouse click, so a disabled button does not react to it.
    void Click(TNavigateBtn button) { QTest::mouseClick(navigator->Button(button), Qt::LeftButton); }

    // Replaces an edit's text the way a user does: select all, type.
    static void Retype(TDBEdit* edit, const QString& text)
    {
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(edit, text);
    }

    QStringList Texts() const { return { custNo->text(), company->text(), city->text(), country->text() }; }

    // Members are destroyed in reverse order of declaration: the window with its controls goes
    // first, then the data source, the table and finally the database they depend on.
    std::unique_ptr<DatabaseFixture> db;
    std::unique_ptr<TTable> table;
    std::unique_ptr<TDataSource> source;
    std::unique_ptr<QWidget> form;
    // Not owned, and null until Open has run.
    TDBEdit* custNo = nullptr;
    TDBEdit* company = nullptr;
    TDBEdit* city = nullptr;
    TDBEdit* country = nullptr;
    TDBNavigator* navigator = nullptr;
    QStringList events;
};

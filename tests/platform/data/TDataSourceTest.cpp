/*
 * Checks what a data source passes on from its table: the state it presents, the signals it sends,
 * and what remains when the table is destroyed. Each test attaches a source to a table opened on a
 * small fixture database and then drives the table, not the source.
 */
#include "TableTestBase.h"

#include "platform/data/TDataSource.h"

#include <QSignalSpy>

namespace {

class DataSource : public TableTest {
protected:
    static QList<CustomerRow> Rows()
    {
        return {
            {1, QStringLiteral("Alpha"), QStringLiteral("Paris"), QStringLiteral("France")},
            {2, QStringLiteral("Beta"), QStringLiteral("Lyon"), QStringLiteral("France")},
        };
    }
};

TEST_P(DataSource, shouldPresentTheDataSetStateOnlyWhileEnabledAndOpen)
{
    DatabaseFixture db(Rows(), Options());
    TDataSource source;
    EXPECT_TRUE(source.Enabled());
    EXPECT_TRUE(source.AutoEdit());
    EXPECT_EQ(source.State(), TDataSetState::dsInactive);

    auto table = OpenTable(db);
    source.SetDataSet(table.get());
    EXPECT_EQ(source.State(), TDataSetState::dsBrowse);
    table->Edit();
    EXPECT_EQ(source.State(), TDataSetState::dsEdit);
    // The table is still in edit here; a disabled source hides that and reports inactive.
    source.SetEnabled(false);
    EXPECT_EQ(source.State(), TDataSetState::dsInactive);
    source.SetEnabled(true);
    table->Cancel();
    // The source is enabled and attached again, so this time inactive comes from the closed table.
    table->Close();
    EXPECT_EQ(source.State(), TDataSetState::dsInactive);
}

TEST_P(DataSource, shouldTellItsControlsWhatChanged)
{
    DatabaseFixture db(Rows(), Options());
    auto table = OpenTable(db);
    TDataSource source;
    source.SetDataSet(table.get());
    QStringList heard;
    // Connected after SetDataSet, so that attaching is not part of the record.
    QObject::connect(&source, &TDataSource::StateChanged, [&] { heard << QStringLiteral("state"); });
    QObject::connect(&source, &TDataSource::DataChanged, [&] { heard << QStringLiteral("data"); });
    QObject::connect(&source, &TDataSource::FieldChanged,
                     [&](TField* field) { heard << QStringLiteral("field ") + field->FieldName(); });
    QObject::connect(&source, &TDataSource::UpdateDataRequested, [&] { heard << QStringLiteral("update"); });

    table->GotoBookmark(qint64(2));
    table->Edit();
    table->FieldByName(QStringLiteral("City"))->SetAsString(QStringLiteral("Nice"));
    table->Post();
    source.SetEnabled(false);
    table->GotoBookmark(qint64(1));  // unheard while disabled
    source.SetEnabled(true);

    // In order: the move gives data, Edit gives state, the assignment names its field, Post gives
    // update, state and data, and switching off and on gives one state each. The update request
    // comes first in Post so that controls can hand in their text before the record is written.
    EXPECT_EQ(heard, QStringList({"data", "state", Folded("field City"), "update", "state", "data", "state", "state"}));
}

TEST_P(DataSource, shouldForgetADataSetThatIsDestroyed)
{
    DatabaseFixture db(Rows(), Options());
    auto table = OpenTable(db);
    TDataSource source;
    source.SetDataSet(table.get());
    // Created after attaching, so the single signal counted below comes from the destruction.
    QSignalSpy stateChanged(&source, &TDataSource::StateChanged);

    table.reset();

    EXPECT_EQ(source.DataSet(), nullptr);
    EXPECT_EQ(source.State(), TDataSetState::dsInactive);
    EXPECT_EQ(stateChanged.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, DataSource, AllBackends(), BackendName);

} // namespace

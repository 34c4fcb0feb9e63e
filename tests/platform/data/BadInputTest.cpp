#include "TableTestBase.h"

#include "platform/data/Engine.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <sys/stat.h>

// Bad input at each of the table's entrances: the alias file, the database
// file and the values typed into fields. Every case ends in a clear message
// or a well-defined result, and leaves the database as it was (or holding
// exactly what was accepted).

namespace {

QList<CustomerRow> Customers()
{
    return {
        {1, QStringLiteral("Alpha"), QStringLiteral("Paris"), QStringLiteral("France")},
        {2, QStringLiteral("Beta"), QStringLiteral("Lyon"), QStringLiteral("France")},
    };
}

// Lists the CustNo values in the table's own order, which for UnopenedTable is by Company.
QList<qint64> WalkAll(TTable& table)
{
    QList<qint64> order;
    for (table.First(); !table.Eof(); table.Next())
        order << table.FieldByName(QStringLiteral("CustNo"))->Value().toLongLong();
    return order;
}

// Every file in the folder with a digest of its bytes.
QMap<QString, QByteArray> FolderContents(const QString& folder)
{
    QMap<QString, QByteArray> contents;
    // QDir::System is what makes FIFOs appear. Folders are listed too, so a stray entry of any of
    // these kinds, such as a journal file beside the database, becomes an extra key in the map.
    for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot)) {
        // Only regular files are read: opening a FIFO would wait for a writer.
        QFile file(QDir(folder).filePath(name));
        const bool regular = QFileInfo(file).isFile() && !QFileInfo(file).isSymLink();
        contents.insert(name, regular && file.open(QIODevice::ReadOnly)
                                  ? QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256)
                                  : QByteArray("(not a regular file)"));
    }
    return contents;
}

// Returned closed, so that the caller can catch the error of opening it. The object name supplies
// the "Table1: " that the expected messages begin with.
std::unique_ptr<TTable> UnopenedTable(const QString& alias)
{
    auto table = std::make_unique<TTable>();
    table->setObjectName(QStringLiteral("Table1"));
    table->SetDatabaseName(alias);
    table->SetTableName(QStringLiteral("CUSTOMER.DB"));
    table->SetIndexFieldNames(QStringLiteral("Company"));
    return table;
}

// Returns void because the ASSERT macros leave the function with a plain return.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Builds a test name from the backend and the case. GoogleTest allows only letters, digits and
// underscores, so blanks become underscores and other characters are dropped: "key given twice"
// ends as "key_given_twice". Case names must still differ after this.
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<std::tuple<DatabaseBackend, Case>>& info)
{
    std::string name = BackendName({std::get<0>(info.param), info.index}) + "_";
    for (const char* c = std::get<1>(info.param).name; *c; ++c) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can have.
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
        else if (*c == ' ')
            name += '_';
    }
    return name;
}

// Common base of the three suites. Its parameter pairs a backend with a case, so the same cases
// can be run on each backend listed.
template <class Case>
class BadInput : public ::testing::TestWithParam<std::tuple<DatabaseBackend, Case>> {
protected:
    DatabaseFixtureOptions Options() const
    {
        DatabaseFixtureOptions options;
        // The base class depends on the template parameter, so GetParam is found only through
        // this.
        options.backend = std::get<0>(this->GetParam());
        return options;
    }
    const Case& TheCase() const { return std::get<1>(this->GetParam()); }
};

// --- The alias file ---------------------------------------------------------

struct AliasCase;
// Lets GoogleTest describe a failing case by its name.
void PrintTo(const AliasCase& c, std::ostream* os);

// Each case sets either text or special and leaves the other null.
struct AliasCase {
    const char* name;
    // The alias file's text; %1 stands for the fixture's folder.
    const char* text;
    // Where the alias file is instead of a regular file: "fifo", "folder",
    // "device"; null for the text above.
    const char* special;
    // Part of the error opening the table gives; null: it opens and shows
    // the customers.
    const char* message;
    // The name the database file must have for the alias to open it.
    const char* databaseName;
};

void PrintTo(const AliasCase& c, std::ostream* os)
{
    *os << c.name;
}

const AliasCase kAliasCases[] = {
    {"semicolon in the path", "[DBDEMOS]\npath=cust;2024.sqlite\n", nullptr, nullptr, "cust;2024.sqlite"},
    {"hash in the path", "[DBDEMOS]\npath=cust#2.sqlite\n", nullptr, nullptr, "cust#2.sqlite"},
    {"backslash in the path", "[DBDEMOS]\npath=old\\new.sqlite\n", nullptr, nullptr, "old\\new.sqlite"},
    {"comment lines and blanks", "; customers\n  # shared\n\n[ DBDEMOS ]\r\n  path = cust.sqlite  \r\n", nullptr, nullptr,
     "cust.sqlite"},
    {"comment after a value is part of it", "[DBDEMOS]\npath=cust.sqlite ; main\n", nullptr,
     "Database file '%1/cust.sqlite ; main' of alias 'DBDEMOS' does not exist", "cust.sqlite"},
    {"line without equals sign", "[DBDEMOS]\npath %1/customers.sqlite\n", nullptr,
     "The alias file %1/aliases.ini, line 2: 'path %1/customers.sqlite' is neither [alias], key=value nor a comment",
     nullptr},
    {"section without closing bracket", "[DBDEMOS\npath=customers.sqlite\n", nullptr,
     "The alias file %1/aliases.ini, line 1: '[DBDEMOS' has no closing ']'", nullptr},
    {"empty alias name", "[]\npath=customers.sqlite\n", nullptr, "line 1: the alias name between '[' and ']' is empty", nullptr},
    {"key before any section", "path=customers.sqlite\n[DBDEMOS]\n", nullptr,
     "line 1: 'path' comes before any [alias] line", nullptr},
    {"empty key", "[DBDEMOS]\n=customers.sqlite\n", nullptr, "line 2: '' is not a key name", nullptr},
    {"key given twice", "[DBDEMOS]\npath=customers.sqlite\nPATH=other.sqlite\n", nullptr,
     "line 3: PATH is already given at line 2", nullptr},
    {"alias defined twice", "[DBDEMOS]\npath=customers.sqlite\n[dbdemos]\npath=other.sqlite\n", nullptr,
     "line 3: the alias [dbdemos] is already defined at line 1", nullptr},
    {"text not UTF 8", "[DBDEMOS]\npath=cust\xE9.sqlite\n", nullptr, "line 2: the text is not UTF-8", nullptr},
    {"readonly neither true nor false", "[DBDEMOS]\npath=customers.sqlite\nreadonly=maybe\n", nullptr,
     "line 3: readonly=maybe of alias 'DBDEMOS' is neither true nor false", nullptr},
    {"busytimeout not a number", "[DBDEMOS]\npath=customers.sqlite\nbusytimeout=soon\n", nullptr,
     "line 3: busytimeout=soon of alias 'DBDEMOS' is not a number of milliseconds", nullptr},
    {"driver unknown", "[DBDEMOS]\ndriver=oracle\npath=customers.sqlite\n", nullptr,
     "Database driver 'oracle' of alias 'DBDEMOS' is not available", nullptr},
    {"no path", "[DBDEMOS]\ndriver=sqlite\n", nullptr, "Alias 'DBDEMOS' names no database file", nullptr},
    {"path names a folder", "[DBDEMOS]\npath=%1\n", nullptr, "'%1' of alias 'DBDEMOS' is not a database file", nullptr},
    {"alias file is a FIFO", nullptr, "fifo", "The alias file %1/aliases.ini is a FIFO; an alias file must be a regular file",
     nullptr},
    {"alias file is a folder", nullptr, "folder",
     "The alias file %1/aliases.ini is a folder; an alias file must be a regular file", nullptr},
    {"alias file is a device", nullptr, "device", "The alias file /dev/zero is a device; an alias file must be a regular file",
     nullptr},
};

using BadAliasFile = BadInput<AliasCase>;

TEST_P(BadAliasFile, shouldOpenExactlyTheFileNamedOrSayWhichLineIsWrong)
{
    const AliasCase& c = TheCase();
    DatabaseFixture db(Customers(), Options());
    const QString folder = db.Folder();
    // A copy of the good database under the name the alias should lead to. In the case with a
    // comment after the value it is a decoy: cust.sqlite exists, and the error shows that the
    // longer name was not cut down to it.
    if (c.databaseName) {
        ASSERT_TRUE(QFile::copy(db.DatabasePath(), QDir(folder).filePath(QString::fromUtf8(c.databaseName))));
    }
    // mkfifo and mkdir fail when the path already exists, so the fixture's own file goes first.
    QFile::remove(db.AliasesPath());
    if (!c.special) {
        db.WriteAliasesText(QString::fromUtf8(c.text).replace(QStringLiteral("%1"), folder).toUtf8());
    } else if (qstrcmp(c.special, "fifo") == 0) {
        ASSERT_EQ(::mkfifo(QFile::encodeName(db.AliasesPath()).constData(), 0600), 0);
    } else if (qstrcmp(c.special, "folder") == 0) {
        ASSERT_TRUE(QDir().mkdir(db.AliasesPath()));
    } else {
        // This device yields bytes without end, so the kind of file has to be noticed before its
        // contents are read. The variable holds for the whole process.
        qputenv(Engine::kAliasesVariable, "/dev/zero");  // the fixture puts its own back
    }
    // The conversion through QString above turned the stray byte into a valid replacement
    // character, so the raw bytes are written over the file again.
    if (c.text && !QByteArray(c.text).isValidUtf8())
        WriteFile(db.AliasesPath(), QByteArray(c.text));
    // Taken after the case is set up and before the table exists, so that only what the table does
    // can make a difference.
    const QMap<QString, QByteArray> before = FolderContents(folder);
    auto table = UnopenedTable(db.Alias());

    const QString message = ErrorOf([&] { table->Open(); });

    if (c.message) {
        EXPECT_TRUE(message.startsWith(QStringLiteral("Table1: ")));
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.message).replace(QStringLiteral("%1"), folder))) << message.toStdString();
        EXPECT_FALSE(table->Active());
    } else {
        EXPECT_EQ(message, QString()) << message.toStdString();
        // Company order, Alpha before Beta, gives 1 and 2.
        EXPECT_EQ(WalkAll(*table), QList<qint64>({1, 2}));
    }
    // Destroyed before the comparison, so that anything written or left behind on closing counts
    // as well.
    table.reset();
    EXPECT_EQ(FolderContents(folder), before) << "no file is made, changed or removed";
}

INSTANTIATE_TEST_SUITE_P(Backends, BadAliasFile,
                         ::testing::Combine(::testing::Values(DatabaseBackend::Sqlite), ::testing::ValuesIn(kAliasCases)),
                         CaseName<AliasCase>);

// --- The database file ------------------------------------------------------

struct DatabaseCase;
void PrintTo(const DatabaseCase& c, std::ostream* os);

// The two functions may be empty and are tested before they are called. check runs only when the
// case has no message, since it needs an open table.
struct DatabaseCase {
    const char* name;
    const char* ddl;  // the schema; null: the demo schema
    // Changes the database (or puts something else in its place) before
    // the table is opened.
    std::function<void(DatabaseFixture&)> spoil;
    const char* message;                  // part of the error; null: it opens
    std::function<void(TTable&)> check;   // what the open table must show
};

// Writes over part of the file and keeps the rest, because ReadWrite does not truncate. "Not a
// database!" at offset 0 has 15 characters and so replaces exactly the "SQLite format 3" with
// which a database file begins.
void Overwrite(DatabaseFixture& db, qint64 offset, const QByteArray& bytes)
{
    QFile file(db.DatabasePath());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.seek(offset));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

void ReplaceFile(DatabaseFixture& db, const QByteArray& bytes)
{
    WriteFile(db.DatabasePath(), bytes);
}

// Rewrites the alias with a bare file name, which is resolved against the fixture's folder.
void PointAliasAt(DatabaseFixture& db, const QString& name)
{
    db.WriteAliasesText(QStringLiteral("[DBDEMOS]\npath=%1\n").arg(name).toUtf8());
}

void PrintTo(const DatabaseCase& c, std::ostream* os)
{
    *os << c.name;
}

// Damage is told apart from a missing table. SQLite takes a file of zero bytes for an empty
// database, so that case fails for want of the table and not as damage. A view called CUSTOMER
// does not count as the table either.
const DatabaseCase kDatabaseCases[] = {
    {"text file", nullptr, [](DatabaseFixture& db) { ReplaceFile(db, QByteArray(4096, 'x')); },
     "is damaged: file is not a database", {}},
    {"empty file", nullptr, [](DatabaseFixture& db) { ReplaceFile(db, QByteArray()); },
     "Table 'CUSTOMER.DB' does not exist in database 'DBDEMOS'", {}},
    {"file cut short", nullptr,
     [](DatabaseFixture& db) {
         QFile file(db.DatabasePath());
         ASSERT_TRUE(file.open(QIODevice::ReadWrite));
         // Leaves 1124 bytes. The 100-byte header survives, but the file ends inside a page, since
         // SQLite's page sizes are powers of two from 512 up.
         ASSERT_TRUE(file.resize(1024 + 100));
     },
     "is damaged: ", {}},
    {"header overwritten", nullptr, [](DatabaseFixture& db) { Overwrite(db, 0, "Not a database!"); },
     "is damaged: file is not a database", {}},
    {"page of the first record damaged", nullptr,
     [](DatabaseFixture& db) {
         // Gives each record a text of its own, so that the page with the first record can be
         // found by looking for "street-1".
         db.Execute(QStringLiteral("UPDATE CUSTOMER SET Street = 'street-' || CustNo"));
         db.DamagePageHolding("street-1");
     },
     "is damaged: database disk image is malformed", {}},
    {"no customer table", "CREATE TABLE ORDERS (OrderNo INTEGER PRIMARY KEY)", {},
     "Table 'CUSTOMER.DB' does not exist in database 'DBDEMOS'", {}},
    {"customer view instead of a table",
     "CREATE TABLE CLIENTS (CustNo INTEGER PRIMARY KEY, Company TEXT, City TEXT, Country TEXT);"
     "CREATE VIEW CUSTOMER AS SELECT * FROM CLIENTS",
     {}, "Table 'CUSTOMER.DB' does not exist in database 'DBDEMOS'", {}},
    {"table missing a column", "CREATE TABLE CUSTOMER (CustNo INTEGER PRIMARY KEY, Company VARCHAR(30), Country VARCHAR(20))",
     {}, nullptr,
     [](TTable& t) {
         // A missing column does not prevent opening; the error comes when the field is asked for.
         EXPECT_EQ(ErrorOf([&] { t.FieldByName(QStringLiteral("city")); }),
                   QStringLiteral("Table1: Field 'city' not found"));
     }},
    {"unexpected column types",
     "CREATE TABLE CUSTOMER (CustNo TEXT PRIMARY KEY, Company INTEGER, City BLOB, Country REAL)",
     [](DatabaseFixture& db) { db.Execute(QStringLiteral("UPDATE CUSTOMER SET Company = 'Gamma' WHERE CustNo = '2'")); },
     nullptr,
     [](TTable& t) {
         QStringList shown;
         for (t.First(); !t.Eof(); t.Next())
             shown << t.FieldByName(QStringLiteral("Company"))->AsString() + u'/' + t.FieldByName(QStringLiteral("City"))->AsString();
         EXPECT_EQ(shown, QStringList({QStringLiteral("Alpha/Paris"), QStringLiteral("Gamma/Lyon")}));
         // The type follows the column's declaration and not its contents: Company counts as an
         // integer field although it holds "Alpha" and "Gamma", which SQLite keeps as text because
         // they do not look like numbers.
         EXPECT_EQ(t.FieldByName(QStringLiteral("CustNo"))->DataType(), TFieldType::ftString);
         EXPECT_EQ(t.FieldByName(QStringLiteral("Company"))->DataType(), TFieldType::ftInteger);
     }},
    {"no primary key", "CREATE TABLE CUSTOMER (CustNo INTEGER, Company VARCHAR(30), City VARCHAR(20), Country VARCHAR(20))",
     {}, nullptr, [](TTable& t) { EXPECT_TRUE(t.CanModify()); }},
    {"text that is not UTF 8", nullptr,
     [](DatabaseFixture& db) {
         // The bytes are bound as they are and the cast only relabels them as text. 0xED announces
         // a longer sequence, but an "s" follows, so this is not UTF-8.
         db.Execute(QStringLiteral("UPDATE CUSTOMER SET City = CAST(? AS TEXT) WHERE CustNo = 1"), {QByteArray("Par\xEDs")});
     },
     nullptr,
     [](TTable& t) {
         // The one bad byte is shown as one replacement character, and the folder comparison
         // confirms that reading it did not rewrite the stored text.
         EXPECT_EQ(t.FieldByName(QStringLiteral("City"))->AsString(), QStringLiteral("Par\uFFFDs"));
         EXPECT_TRUE(t.CanModify());
     }},
    {"path names a FIFO", nullptr,
     [](DatabaseFixture& db) {
         // Opening a FIFO for reading can wait for a writer, so this case would hang if the path
         // were opened without a look at its kind.
         ASSERT_EQ(::mkfifo(QFile::encodeName(db.Folder() + QStringLiteral("/pipe")).constData(), 0600), 0);
         PointAliasAt(db, QStringLiteral("pipe"));
     },
     "/pipe' of alias 'DBDEMOS' is not a database file", {}},
    {"path names a folder", nullptr,
     [](DatabaseFixture& db) {
         ASSERT_TRUE(QDir(db.Folder()).mkdir(QStringLiteral("sub")));
         PointAliasAt(db, QStringLiteral("sub"));
     },
     "/sub' of alias 'DBDEMOS' is not a database file", {}},
};

using BadDatabaseFile = BadInput<DatabaseCase>;

TEST_P(BadDatabaseFile, shouldRefuseClearlyOrOpenWithoutWritingAByte)
{
    const DatabaseCase& c = TheCase();
    auto options = Options();
    if (c.ddl)
        options.ddl = QString::fromUtf8(c.ddl);
    // The fixture writes the customers into whichever CUSTOMER table there is.
    const bool hasTable = !c.ddl || QByteArray(c.ddl).contains("CREATE TABLE CUSTOMER ");
    // The blank at the end of the searched text keeps longer table names from matching, and a view
    // does not match at all. Without a CUSTOMER table there is nowhere to put rows, so the list is
    // empty.
    DatabaseFixture db(hasTable ? Customers() : QList<CustomerRow>(), options);
    if (c.spoil)
        c.spoil(db);
    // Taken after the damage is done, so the damage itself is not counted as a change.
    const QMap<QString, QByteArray> before = FolderContents(db.Folder());
    auto table = UnopenedTable(db.Alias());

    const QString message = ErrorOf([&] { table->Open(); });

    if (c.message) {
        EXPECT_TRUE(message.startsWith(QStringLiteral("Table1: ")));
        EXPECT_TRUE(message.contains(QString::fromUtf8(c.message))) << message.toStdString();
        EXPECT_FALSE(table->Active());
    } else {
        EXPECT_EQ(message, QString());
        ASSERT_TRUE(table->Active());
        if (c.check)
            c.check(*table);
    }
    // The table goes first, so that whatever closing does to the folder is part of the comparison.
    table.reset();
    EXPECT_EQ(FolderContents(db.Folder()), before) << "the database is left byte for byte as it was";
}

INSTANTIATE_TEST_SUITE_P(Backends, BadDatabaseFile,
                         ::testing::Combine(::testing::Values(DatabaseBackend::Sqlite), ::testing::ValuesIn(kDatabaseCases)),
                         CaseName<DatabaseCase>);

// --- Field values -----------------------------------------------------------

struct ValueCase;
void PrintTo(const ValueCase& c, std::ostream* os);

// One value put into one field of an otherwise valid record. Where message is set, stored stays
// empty and is not looked at.
struct ValueCase {
    const char* name;
    bool inserting;       // a new record (CustNo 3) or an edit of CustNo 2
    const char* field;
    QString text;         // typed into the field
    const char* message;  // the error of typing and posting; null: accepted
    CustomerRow stored;   // what record 3 (or 2) holds afterwards when accepted
};

void PrintTo(const ValueCase& c, std::ostream* os)
{
    *os << c.name;
}

// Limits are tried from both sides: 30 characters fit and 31 do not; 9223372036854775807 is the
// largest signed 64-bit number, and one more is refused instead of wrapping round. Positions in
// messages count whole characters: in "Nice 🐟" the fish is character 6 although it takes two
// UTF-16 units, so the lone half after it is character 7. Tabs and other Unicode spaces alone
// count as no value, but blanks around a text are kept.
const ValueCase kValueCases[] = {
    {"text one character too long", false, "Company", QString(31, u'x'),
     "Table1: Value of field 'Company' is too long: 31 characters, at most 30", {}},
    {"text exactly as long as allowed", false, "Company", QString(30, u'x'), nullptr,
     {2, QString(30, u'x'), QStringLiteral("Lyon"), QStringLiteral("France")}},
    {"letters in CustNo", true, "CustNo", QStringLiteral("12a"), "Table1: '12a' is not a valid integer value for field 'CustNo'", {}},
    {"exponent in CustNo", true, "CustNo", QStringLiteral("1e3"), "Table1: '1e3' is not a valid integer value for field 'CustNo'", {}},
    {"number too large for CustNo", true, "CustNo", QStringLiteral("9223372036854775808"),
     "Table1: '9223372036854775808' is not a valid integer value for field 'CustNo'", {}},
    {"largest CustNo", true, "CustNo", QStringLiteral("9223372036854775807"), nullptr,
     {Q_INT64_C(9223372036854775807), QStringLiteral("Delta"), QStringLiteral("Nice"), QStringLiteral("France")}},
    {"negative CustNo", true, "CustNo", QStringLiteral("-5"), nullptr,
     {-5, QStringLiteral("Delta"), QStringLiteral("Nice"), QStringLiteral("France")}},
    {"SQL in a text", false, "Company", QStringLiteral("'); DROP TABLE CUSTOMER;--"), nullptr,
     {2, QStringLiteral("'); DROP TABLE CUSTOMER;--"), QStringLiteral("Lyon"), QStringLiteral("France")}},
    {"quotes and percent signs", false, "City", QStringLiteral("\"%_\\' OR 1=1"), nullptr,
     {2, QStringLiteral("Beta"), QStringLiteral("\"%_\\' OR 1=1"), QStringLiteral("France")}},
    {"duplicate CustNo", true, "CustNo", QStringLiteral("1"), "Table1: Key violation: a record with CustNo 1 already exists", {}},
    {"same Company in another city", false, "Company", QStringLiteral("Alpha"), nullptr,
     {2, QStringLiteral("Alpha"), QStringLiteral("Lyon"), QStringLiteral("France")}},
    {"empty Company", false, "Company", QString(), "Table1: Field 'Company' must have a value", {}},
    {"Company of only blanks", false, "Company", QStringLiteral("   "), "Table1: Field 'Company' must have a value", {}},
    {"Company of tabs and no-break spaces", false, "Company", QStringLiteral("\t\u00A0\u3000"),
     "Table1: Field 'Company' must have a value", {}},
    {"NUL in a text", false, "Company", QStringLiteral("Be") + QChar(0) + QStringLiteral("ta"),
     "Table1: Field 'Company' cannot hold the character NUL", {}},
    {"blanks around a text kept", false, "City", QStringLiteral("  Lyon  "), nullptr,
     {2, QStringLiteral("Beta"), QStringLiteral("  Lyon  "), QStringLiteral("France")}},
    // Half of a surrogate pair has no stored form: refused, never turned into '?'.
    {"lone surrogate", false, "Company", QChar(0xD800) + QStringLiteral("lone"),
     "Table1: Field 'Company' holds text that cannot be stored: character 1 is half of a pair (U+D800) with no other "
     "half", {}},
    {"lone low surrogate after a whole pair", true, "City", QStringLiteral("Nice 🐟") + QChar(0xDC00),
     "Table1: Field 'City' holds text that cannot be stored: character 7 is half of a pair (U+DC00) with no other "
     "half", {}},
    {"letters of other scripts", false, "Company", QStringLiteral("Zoë Ωμέγα 🐟 e\u0301"), nullptr,
     {2, QStringLiteral("Zoë Ωμέγα 🐟 e\u0301"), QStringLiteral("Lyon"), QStringLiteral("France")}},
};

using BadFieldValue = BadInput<ValueCase>;

TEST_P(BadFieldValue, shouldStoreTheValueAsTypedOrRefuseItAndKeepTheRows)
{
    const ValueCase& c = TheCase();
    DatabaseFixture db(Customers(), Options());
    auto table = UnopenedTable(db.Alias());
    table->Open();

    // Typing and posting share one ErrorOf because a value may be refused at either step; a
    // duplicate key, for one, depends on the other rows.
    const QString message = ErrorOf([&] {
        if (c.inserting) {
            table->Insert();
            // Fills a complete valid record under the free number 3, so that the case's own field
            // alone decides the outcome.
            for (const auto& [field, text] : {std::pair{"CustNo", "3"}, {"Company", "Delta"}, {"City", "Nice"}, {"Country", "France"}})
                table->FieldByName(QString::fromLatin1(field))->SetAsString(QString::fromLatin1(text));
        } else {
            // Record 2 is Beta, the second entry of Customers(), which is why expected[1] is
            // replaced below.
            table->GotoBookmark(qint64(2));
            table->Edit();
        }
        table->FieldByName(QString::fromLatin1(c.field))->SetAsString(c.text);
        table->Post();
    });

    // Starts as the untouched rows, which is exactly what a refused value must leave behind.
    QList<CustomerRow> expected = Customers();
    if (c.message) {
        EXPECT_EQ(message, QString::fromUtf8(c.message));
        EXPECT_TRUE(table->State() == TDataSetState::dsEdit || table->State() == TDataSetState::dsInsert)
            << "the typing stays to be mended";
    } else {
        EXPECT_EQ(message, QString());
        if (c.inserting)
            expected << c.stored;
        else
            expected[1] = c.stored;
        // The rows are read back in CustNo order, so a new record is not always last: -5 comes
        // before 1.
        std::sort(expected.begin(), expected.end(), [](const CustomerRow& a, const CustomerRow& b) { return a.custNo < b.custNo; });
        EXPECT_EQ(table->FieldByName(QString::fromLatin1(c.field))->AsString(), c.text) << "shown as stored";
    }
    EXPECT_EQ(db.Rows(), expected);
    // The table must still be there once a text containing DROP TABLE has been stored as an
    // ordinary value.
    EXPECT_EQ(db.Scalar(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name = 'CUSTOMER'")).toInt(), 1);
}

INSTANTIATE_TEST_SUITE_P(Backends, BadFieldValue,
                         ::testing::Combine(::testing::Values(DatabaseBackend::Sqlite), ::testing::ValuesIn(kValueCases)),
                         CaseName<ValueCase>);

} // namespace

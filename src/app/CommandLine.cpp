#include "app/CommandLine.h"
#include "app/QtOptions.h"

#include "platform/application/FileName.h"
#include "platform/application/ShownText.h"
#include "platform/data/TextEncoding.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <algorithm>

namespace {

const QString kProgram = QStringLiteral("customer-tree");

// An empty valueName marks a plain switch; otherwise the option takes a value, and the name is
// what the help shows after it.
struct OptionText {
    QStringList names;
    QString valueName;
    QString description;
};

// One table for the parser and the help text, so that --help lists exactly
// what is accepted.
const QList<OptionText>& Options()
{
    static const QList<OptionText> options{
        {{QStringLiteral("h"), QStringLiteral("help")}, {}, QStringLiteral("Show this help and exit.")},
        {{QStringLiteral("v"), QStringLiteral("version")}, {}, QStringLiteral("Show the program's version and exit.")},
        {{QStringLiteral("install-change-log")}, {},
         QStringLiteral("Add the change log (through which every window follows other users' changes) to the "
                        "customer table of the alias DBDEMOS, then exit. Safe to run twice.")},
        {{QStringLiteral("export")}, QStringLiteral("FILE.csv"),
         QStringLiteral("Write the customer table of the alias DBDEMOS to FILE.csv and exit: CSV (RFC 4180), UTF-8, "
                        "a header row with the table's column names, in CustNo order. '-' writes to standard output; a FIFO or a "
                        "device is written as a stream.")},
        {{QStringLiteral("import")}, QStringLiteral("FILE.csv"),
         QStringLiteral("Add the customers of FILE.csv to the customer table of the alias DBDEMOS and exit. The "
                        "header row names the columns (case does not matter); an empty unquoted field is NULL, \"\" "
                        "an empty text. All rows go in, in one transaction, or none does: every refused row is "
                        "listed by record and line (\"record 50 (line 52)\") with its reason. A file that is not UTF-8 "
                        "is named for what it looks like. '-' reads standard input.")},
        {{QStringLiteral("install-find-index")}, {},
         QStringLiteral("Add the find index (through which the find of a tree too large to hold runs in the "
                        "database) to the customer table of the alias DBDEMOS, then exit: on SQLite a full-text "
                        "table with triggers, on PostgreSQL an index of the extension pg_trgm. Safe to run twice.")},
        {{QStringLiteral("encoding")}, QStringLiteral("NAME"),
         QStringLiteral("With --import, the encoding FILE.csv is in; with --export, the one to write it in (any "
                        "encoding a converter knows: windows-1252, iso-8859-15, shift_jis, utf-16, latin1, ...). Default: UTF-8. "
                        "utf-16 and utf-32 write a byte order mark; a character the encoding lacks is refused, "
                        "never replaced.")},
        {{QStringLiteral("bom")}, {},
         QStringLiteral("With --export, start the file with a byte order mark (for UTF-8 the bytes EF BB BF), as "
                        "spreadsheets want to open it as UTF-8 with a double click. Off by default.")},
        {{QStringLiteral("keep-days")}, QStringLiteral("DAYS"),
         QStringLiteral("With --install-change-log: how many days the log keeps each change, and so how far back "
                        "a customer's history reaches (it also keeps at most the newest 100000). Without it, a log installed "
                        "before keeps the days it had, a new one 90.")},
    };
    return options;
}

QString Dashed(const QString& name)
{
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// An unknown option as it was typed: "--x" or "-x" (QCommandLineParser names
// it without its dashes).
QString AsTyped(const QString& name, const QStringList& arguments)
{
    // Starts after the program name and stops at "--", since what follows that is not an option.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == u"--")
            break;
        // Also matches an option typed with a value: for the name "foo", "--foo=1" gives "--foo".
        for (const QString& dashed : {QStringLiteral("--") + name, QStringLiteral("-") + name}) {
            if (argument == dashed || argument.startsWith(dashed + QLatin1Char('=')))
                return dashed;
        }
    }
    // No argument matches when short options were run together: for "-xyz" the parser reports "x",
    // which becomes "-x" here.
    return Dashed(name);
}

} // namespace

QString CommandLine::Version()
{
    return QStringLiteral(CUSTOMER_TREE_VERSION);
}

QString CommandLine::VersionText()
{
    return kProgram + QLatin1Char(' ') + Version() + QLatin1Char('\n');
}

CommandLine CommandLine::Refused(const QString& reason)
{
    CommandLine line;
    line.m_action = Action::Refuse;
    // Both places are filled by one arg call, so a "%1" inside the reason, which can quote what
    // the user typed, is not replaced in turn.
    line.m_error = QStringLiteral("%1: %2\nTry '%1 --help' for the options.\n").arg(kProgram, reason);
    return line;
}

CommandLine CommandLine::Parse(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << FileName::FromBytes(argv[i]);
    return Parse(arguments);
}

CommandLine CommandLine::Parse(const QStringList& typed)
{
    // Qt's own options are the Qt application's to read.
    const QStringList arguments = QtOptions::Remove(typed);
    QCommandLineParser parser;
    QList<QCommandLineOption> options;
    for (const OptionText& option : Options())
        options << QCommandLineOption(option.names, option.description, option.valueName);
    parser.addOptions(options);
    if (!parser.parse(arguments.isEmpty() ? QStringList{kProgram} : arguments)) {
        const QStringList unknown = parser.unknownOptionNames();
        if (!unknown.isEmpty())
            return Refused(QStringLiteral("unknown option '%1'").arg(ShownText::Escaped(AsTyped(unknown.first(), arguments))));
        // A missing value: "Missing value after '--export'."
        QString reason = parser.errorText();
        if (reason.endsWith(QLatin1Char('.')))
            reason.chop(1);
        if (!reason.isEmpty())
            reason[0] = reason[0].toLower();
        return Refused(ShownText::Escaped(reason));
    }
    if (!parser.positionalArguments().isEmpty())
        return Refused(QStringLiteral("unexpected argument '%1'").arg(ShownText::Escaped(parser.positionalArguments().first())));

    // --help wins over everything else, --version over the actions.
    CommandLine line;
    if (parser.isSet(options[0]) || parser.isSet(options[1])) {
        line.m_action = parser.isSet(options[0]) ? Action::ShowHelp : Action::ShowVersion;
        return line;
    }
    const Action actions[] = {Action::InstallChangeLog, Action::Export, Action::Import, Action::InstallFindIndex};
    QStringList given;
    for (int i = 0; i < 4; ++i) {
        const QCommandLineOption& option = options[2 + i];
        if (!parser.isSet(option))
            continue;
        given << Dashed(option.names().first());
        if (!option.valueName().isEmpty()) {
            const QStringList values = parser.values(option);
            if (values.size() > 1)
                return Refused(QStringLiteral("%1 given more than once").arg(Dashed(option.names().first())));
            if (values.first().isEmpty())
                return Refused(QStringLiteral("%1 needs a file name ('-' for the standard stream)")
                                   .arg(Dashed(option.names().first())));
            line.m_file = values.first();
        }
        line.m_action = actions[i];
    }
    if (given.size() > 1)
        return Refused(QStringLiteral("%1 cannot be given together").arg(given.join(QStringLiteral(" and "))));
    // Found by name: the table may grow in front of them.
    const auto option = [&options](QStringView name) -> const QCommandLineOption& {
        return *std::find_if(options.begin(), options.end(),
                             [name](const QCommandLineOption& o) { return o.names().first() == name; });
    };
    const QCommandLineOption& encoding = option(u"encoding");
    if (parser.isSet(encoding)) {
        const QStringList values = parser.values(encoding);
        if (values.size() > 1)
            return Refused(QStringLiteral("--encoding given more than once"));
        if (line.m_action != Action::Import && line.m_action != Action::Export)
            return Refused(QStringLiteral("--encoding goes with --import or --export"));
        if (values.first().isEmpty())
            return Refused(QStringLiteral("--encoding needs the name of an encoding (utf-8, windows-1252, ...)"));
        if (!TextEncoding::Exists(values.first()))
            return Refused(QStringLiteral("unknown encoding '%1' for --encoding (known are, for example, utf-8, "
                                          "windows-1252, iso-8859-15, shift_jis and utf-16)")
                               .arg(ShownText::Escaped(values.first())));
        line.m_encoding = values.first();
    }
    if (parser.isSet(option(u"bom"))) {
        if (line.m_action != Action::Export)
            return Refused(QStringLiteral("--bom goes with --export"));
        if (!line.m_encoding.isEmpty() && !TextEncoding(line.m_encoding).HasByteOrderMark())
            return Refused(QStringLiteral("--bom: %1 has no byte order mark").arg(ShownText::Escaped(line.m_encoding)));
        line.m_byteOrderMark = true;
    }
    if (const QCommandLineOption& keepDays = option(u"keep-days"); parser.isSet(keepDays)) {
        bool number = false;
        const QStringList values = parser.values(keepDays);
        const int days = values.size() == 1 ? values.first().toInt(&number) : 0;
        if (line.m_action != Action::InstallChangeLog)
            return Refused(QStringLiteral("--keep-days goes with --install-change-log"));
        if (!number || days < 1 || days > 36500)
            return Refused(QStringLiteral("--keep-days needs a whole number of days from 1 to 36500"));
        line.m_keepDays = days;
    }
    return line;
}

QString CommandLine::HelpText()
{
    QString text = QStringLiteral(
        "Usage: %1 [QT OPTION]... [OPTION]\n"
        "Browse and edit the customer table of the database alias DBDEMOS as a tree of\n"
        "countries, cities and companies. Without an option the window opens; on a\n"
        "first start (no alias file, no database) it offers to create the demo database.\n"
        "In the window, Ctrl+Z undoes its last post, insert or delete and Ctrl+Shift+Z\n"
        "or Ctrl+Y does it again; Ctrl+H in the tree shows a company's history from the\n"
        "change log (on a city or a country, the companies deleted from it), to restore.\n\nOptions:\n").arg(kProgram);
    for (const OptionText& option : Options()) {
        QStringList names;
        for (const QString& name : option.names)
            names << Dashed(name);
        QString head = QStringLiteral("  ") + names.join(QStringLiteral(", "));
        if (!option.valueName.isEmpty())
            head += QLatin1Char(' ') + option.valueName;
        text += head + QLatin1Char('\n');
        // The description wrapped at 80 columns under its option.
        QString line = QStringLiteral("     ");
        for (const QString& word : option.description.split(QLatin1Char(' '))) {
            if (line.size() + 1 + word.size() > 80) {
                text += line + QLatin1Char('\n');
                line = QStringLiteral("     ");
            }
            line += QLatin1Char(' ') + word;
        }
        text += line + QLatin1Char('\n');
    }
    // The Qt options as one wrapped paragraph.
    text += QStringLiteral("\nQt's standard options are taken too, before the program's own:\n");
    QString qtLine = QStringLiteral(" ");
    for (const QString& option : QtOptions::Listed().split(QStringLiteral(", "))) {
        if (qtLine.size() + option.size() + 3 > 80) {
            text += qtLine + QLatin1Char('\n');
            qtLine = QStringLiteral(" ");
        }
        qtLine += QLatin1Char(' ') + option + QLatin1Char(',');
    }
    qtLine.chop(1);
    text += qtLine + QLatin1Char('\n');
    text += QStringLiteral(
        "\nEnvironment:\n"
        "  CUSTOMER_TREE_ALIASES  the alias file; default: aliases.ini in\n"
        "                         $XDG_CONFIG_HOME/customer-tree (~/.config/customer-tree).\n"
        "                         An alias it does not name is <ALIAS>.sqlite in\n"
        "                         $XDG_DATA_HOME/customer-tree (~/.local/share/customer-tree)\n"
        "  CUSTOMER_TREE_EXIT_WHEN_READY\n"
        "                         when set, say on standard error when the window was first\n"
        "                         painted and its tree ready, then exit (timing start-up)\n"
        "  CUSTOMER_TREE_TREE_LOG a file kept holding the whole tree on one line (for tests)\n"
        "  CUSTOMER_TREE_MESSAGE_LOG\n"
        "                         a file every message box is recorded in (for tests)\n"
        "  CUSTOMER_TREE_MESSAGE_ANSWERS\n"
        "                         with the message log, the answers boxes take in turn\n"
        "                         (\"Yes,Ok\"); then each takes its escape button\n"
        "  PGHOST, PGPORT, PGDATABASE, PGUSER, PGSSLMODE, PGSERVICE, PGSERVICEFILE, ...\n"
        "                         libpq's defaults for what a postgres alias leaves out\n"
        "  PGPASSFILE             libpq's password file (default ~/.pgpass)\n"
        "  PGPASSWORD             the server's password (the password file is safer)\n"
        "  DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM\n"
        "                         where the window is shown\n"
        "  QT_STYLE_OVERRIDE      the window's style, as -style NAME\n"
        "\nExit status: 0 done, 1 failed (the reason on standard error), 2 a wrong command line.\n");
    return text;
}

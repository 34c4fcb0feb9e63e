#pragma once

#include <QString>
#include <QStringList>
#include <optional>

// What the program was asked to do, from its arguments. The arguments are
// read here only, before any application object exists: --help, --version and
// a mistake need neither a display nor a database.
//
//   customer-tree                        the window, on the alias DBDEMOS
//   customer-tree --help | -h            the options and the environment variables read
//   customer-tree --version | -v         "customer-tree <version>"
//   customer-tree --install-change-log [--keep-days N]   adds the change log to the table
//   customer-tree --install-find-index   adds the index the find of a large tree asks
//   customer-tree --export FILE.csv      the customer table as CSV ("-": standard output)
//   customer-tree --import FILE.csv      a CSV into the customer table ("-": standard input)
//     --encoding NAME                    with either: the file's encoding (default UTF-8)
//     --bom                              with --export: a byte order mark first
class CommandLine {
public:
    enum class Action { OpenWindow, ShowHelp, ShowVersion, InstallChangeLog, Export, Import, InstallFindIndex, Refuse };

    // The exit code of a command line the program refuses, as other tools use it.
    static constexpr int kUsageExitCode = 2;

    // arguments[0] is the program; the rest are read.
    static CommandLine Parse(const QStringList& arguments);
    // The arguments as the bytes given: a file name that is not UTF-8 is
    // kept byte for byte (FileName).
    static CommandLine Parse(int argc, char** argv);

    Action GetAction() const { return m_action; }
    // The file of --export or --import; "-" for a standard stream.
    const QString& File() const { return m_file; }
    // The days --install-change-log has the log keep (--keep-days); unset:
    // those of the log installed before, else the default.
    std::optional<int> KeepDays() const { return m_keepDays; }
    // The encoding of --encoding (a name TextEncoding takes); empty: UTF-8.
    const QString& Encoding() const { return m_encoding; }
    // Whether --bom asks for a byte order mark at the start of the export.
    bool ByteOrderMark() const { return m_byteOrderMark; }
    // Why the command line is refused (Action::Refuse), with a hint to --help,
    // as "customer-tree: ..." lines.
    const QString& Error() const { return m_error; }

    static QString Version();
    static QString VersionText();
    static QString HelpText();

private:
    static CommandLine Refused(const QString& reason);

    Action m_action = Action::OpenWindow;
    QString m_file;
    QString m_encoding;
    bool m_byteOrderMark = false;
    QString m_error;
    std::optional<int> m_keepDays;
};

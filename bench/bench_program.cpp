// The whole program as a user meets it: from starting the process until its
// window is on screen with the tree built and the first company selected,
// against reading the same rows in Company order with the sqlite3 C API and
// SQLite's default settings, the two run alternately in one sitting.
//
//   bench_program [--sizes 10000,100000,1000000] [--rounds 3]
//
// Databases are written once by demo-db into $XDG_CACHE_HOME (or ~/.cache)
// /customer-tree-bench/customers-<N>.sqlite and kept there. The program runs
// on the offscreen platform unless QT_QPA_PLATFORM says otherwise, with
// CUSTOMER_TREE_EXIT_WHEN_READY set: it reports when its window was first
// painted and its tree ready, and ends there. Prints min / median / max of
// every figure as a Markdown table.
//
//   bench_program --accessibility [--sizes 1000000] [--rounds 5]
//
// opens the program with accessibility off and on, alternately, and prints
// both with the ratio of each pair. Run it on a real display with a session
// bus (bench/run uses xvfb-run and dbus-run-session): "on" is Qt's AT-SPI
// bridge forced active (QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1), as when a
// screen reader runs; "off" is the same display without it.
#include "CustomerShapes.h"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this variable; Run copies it into the environment of
// the processes it starts.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// An empty XDG_CACHE_HOME counts as unset. With HOME=/home/user the result is
// /home/user/.cache/customer-tree-bench, and without HOME it lies under /tmp/.cache. This only
// builds the path; Database and ShapedDatabase create the folder, so one of them has to run before
// anything is written there.
std::string CacheFolder()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const std::string base = cache && *cache ? cache : std::string(home ? home : "/tmp") + "/.cache";
    return base + "/customer-tree-bench";
}

// Starts a program, waits for it to end and returns its exit code. An empty errorFile or
// outputFile leaves that stream shared with this process, and a null usage means the caller does
// not want the resource figures. If the program cannot be started, the benchmark ends here.
int Run(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment,
        const std::string& errorFile, rusage* usage, const std::string& outputFile = "")
{
    // The strings are gathered completely before pointers to them are taken below, since a growing
    // vector moves its strings and would leave those pointers dangling.
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        environment.emplace_back(*e);
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    // Both arrays must end in a null pointer, which is how the started program finds their end.
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    // These actions take effect in the child alone, so this process keeps its own stdout and
    // stderr. O_TRUNC empties a file left by an earlier start, so OpenProgramOn cannot mistake an
    // old report for a new one.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!errorFile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!outputFile.empty())
        posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns the error number itself and does not promise to set errno, so rc is
    // what gets translated into text.
    if (rc != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(rc));
        std::exit(1);
    }
    int status = 0;
    rusage local{};
    // wait4 gives the resource figures of this one child. getrusage with RUSAGE_CHILDREN would
    // report the largest peak among the children waited for so far, which would spoil the memory
    // column after the first large run.
    wait4(pid, &status, 0, usage ? usage : &local);
    // A child ended by a signal gets 128 plus the signal's number, as in a shell: signal 9 gives
    // 137. That is not 0, so callers treat it as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Returns the path of the SQLite file with this many customers and has demo-db write it the first
// time. An existing file is used as it is, so after a change to the generator the cached files
// must be deleted by hand.
std::string Database(int records)
{
    std::filesystem::create_directories(CacheFolder());
    const std::string path = CacheFolder() + "/customers-" + std::to_string(records) + ".sqlite";
    if (!std::filesystem::exists(path)) {
        std::fprintf(stderr, "writing %d customers to %s\n", records, path.c_str());
        if (Run({DEMO_DB_EXE, "--records", std::to_string(records), path}, {}, "", nullptr) != 0) {
            std::fprintf(stderr, "demo-db failed\n");
            std::exit(1);
        }
    }
    return path;
}

// RawRead and RowsOf fetch these columns by position, 0 for CustNo to 3 for Company, so a change
// of the order here has to be made there as well.
const char* const kUnorderedRead = "SELECT CustNo, Country, City, Company FROM CUSTOMER";
const char* const kOrderedRead = "SELECT CustNo, Country, City, Company FROM CUSTOMER ORDER BY Company";

// The raw side: every row of the statement, its texts touched, through the
// sqlite3 C API with SQLite's default settings.
double RawRead(const std::string& path, const char* sql = kOrderedRead)
{
    // The clock starts before the file is opened and is read after it is closed, so the whole cost
    // of the connection counts, as it does for the program.
    const auto start = Clock::now();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
    size_t bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        // Fetches the number but adds just its lowest bit, so this column raises the sum by 0 or 1
        // per row.
        bytes += size_t(sqlite3_column_int64(statement, 0) & 1);
        for (int column = 1; column <= 3; ++column) {
            // The text is requested before its length, because sqlite3_column_bytes then reports
            // the size of the converted text. A NULL column gives a null pointer and counts as 0.
            const unsigned char* text = sqlite3_column_text(statement, column);
            bytes += text ? size_t(sqlite3_column_bytes(statement, column)) : 0;
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    // Also reached when the statement could not be prepared: it is then null, sqlite3_step returns
    // an error at once and the loop reads nothing.
    if (bytes == 0)
        std::fprintf(stderr, "no rows read from %s\n", path.c_str());
    return SecondsSince(start);
}

struct ProgramOpen {
    double wall = 0;      // process start to its end, right after the tree was ready
    double shown = 0;     // process start to the window's first paint (estimated from the program's own clock)
    // Process start to the tree being ready, worked out in OpenProgramOn from the wall time and
    // the program's own report.
    double ready = 0;
    // Highest resident memory of the program's process, converted from the KB that Linux reports.
    double peakMiB = 0;
};

std::string SqliteAlias(const std::string& path)
{
    return "driver=sqlite\npath=" + path + "\n";
}

// Measures one opening of the program: writes the alias file it is pointed to, runs it to its end
// and picks its two times out of its stderr. A failed run ends the benchmark, so the tables do not
// contain half-measured openings.
ProgramOpen OpenProgramOn(const std::string& aliasLines, const std::vector<std::string>& extraEnvironment = {})
{
    const std::string folder = CacheFolder();
    // The file has a fixed name and is rewritten for each opening, as is the stderr file, so two
    // benchmarks must not share a cache folder at the same time.
    const std::string aliases = folder + "/aliases-bench.ini";
    if (FILE* f = std::fopen(aliases.c_str(), "w")) {
        std::fprintf(f, "[DBDEMOS]\n%s", aliasLines.c_str());
        std::fclose(f);
    }
    const std::string errors = folder + "/program-stderr.txt";
    std::vector<std::string> environment{"CUSTOMER_TREE_ALIASES=" + aliases, "CUSTOMER_TREE_EXIT_WHEN_READY=1"};
    if (!std::getenv("QT_QPA_PLATFORM"))
        environment.emplace_back("QT_QPA_PLATFORM=offscreen");
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    rusage usage{};
    const auto start = Clock::now();
    const int rc = Run({CUSTOMER_TREE_EXE}, environment, errors, &usage);
    ProgramOpen open;
    open.wall = SecondsSince(start);
    open.peakMiB = double(usage.ru_maxrss) / 1024.0;
    // -1 stands for "not reported"; a report of 0 ms would still be accepted.
    long long shownMs = -1;
    long long readyMs = -1;
    if (FILE* f = std::fopen(errors.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, f)) {
            // Other messages on stderr are passed over: sscanf returns 2 only for a line with this
            // exact wording and both numbers. The program and this format have to change together.
            if (std::sscanf(line, "customer-tree: shown-ms=%lld ready-ms=%lld", &shownMs, &readyMs) == 2)
                break;
        }
        std::fclose(f);
    }
    // Both tests are needed, since the program might fail after its report or end normally without
    // giving one.
    if (rc != 0 || readyMs < 0) {
        std::fprintf(stderr, "the program did not report its window ready (exit %d); see %s\n", rc, errors.c_str());
        std::exit(1);
    }
    // The program's clock starts in main(); what came before (loading the
    // program and its libraries) is the part of the wall time after which
    // nothing but the ready report and the exit remain.
    const double beforeMain = std::max(0.0, open.wall - double(readyMs) / 1000.0 - 0.005);
    // With a wall time of 2.000 s, ready-ms=1800 and shown-ms=600, beforeMain is 2.000 - 1.800 -
    // 0.005 = 0.195 s, so ready becomes 1.995 s and shown 0.795 s. If the difference is below 5
    // ms, beforeMain is 0 and the program's own times stand unchanged.
    open.ready = beforeMain + double(readyMs) / 1000.0;
    open.shown = beforeMain + double(shownMs) / 1000.0;
    return open;
}

ProgramOpen OpenProgram(const std::string& path, const std::vector<std::string>& extraEnvironment = {})
{
    return OpenProgramOn(SqliteAlias(path), extraEnvironment);
}

// The values of one table column, one per round. Text needs at least one value, whereas Median
// returns 0 when there are none.
struct Figures {
    std::vector<double> values;
    void Add(double v) { values.push_back(v); }
    // The format is a printf format for one double and is applied to each of the three numbers: 3,
    // 1 and 2 with "%.1f" give "1.0 / 2.0 / 3.0". With an even count the middle number is the
    // upper of the two middle values.
    std::string Text(const char* format) const
    {
        // Sorting a copy keeps the values in the order of the rounds.
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        char buffer[128];
        auto one = [&](double x) {
            char b[32];
            std::snprintf(b, sizeof b, format, x);
            return std::string(b);
        };
        std::snprintf(buffer, sizeof buffer, "%s / %s / %s", one(v.front()).c_str(), one(v[v.size() / 2]).c_str(),
                      one(v.back()).c_str());
        return buffer;
    }
    double Median() const
    {
        std::vector<double> v = values;
        std::sort(v.begin(), v.end());
        return v.empty() ? 0 : v[v.size() / 2];
    }
};

// Splits a comma-separated list. "10000,100000" is cut at position 5, then the rest is taken from
// position 6. An empty text gives no sizes and a trailing comma is harmless, but an empty piece in
// the middle or one without a number makes std::stoi throw.
std::vector<int> ParseSizes(const char* text)
{
    std::vector<int> sizes;
    std::string s(text);
    size_t pos = 0;
    while (pos < s.size()) {
        const size_t comma = s.find(',', pos);
        // For the last piece comma is npos, so the length is huge and substr stops at the end of
        // the text.
        sizes.push_back(std::stoi(s.substr(pos, comma - pos)));
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    return sizes;
}

// Accessibility off and on, in pairs whose order alternates.
int CompareAccessibility(const std::vector<int>& sizes, int rounds)
{
    // Checked before any database is written, so a wrong setup fails at once with exit code 2.
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "--accessibility needs a display and a session bus (see bench/run)\n");
        return 2;
    }
    const std::vector<std::string> off{"QT_QPA_PLATFORM=xcb"};
    const std::vector<std::string> on{"QT_QPA_PLATFORM=xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"};
    std::printf("| customers | open, accessibility off (s) | open, accessibility on (s) | on ÷ off, paired "
                "| peak memory off (MiB) | peak memory on (MiB) |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (int records : sizes) {
        const std::string path = Database(records);
        RawRead(path);  // warm the file into the page cache
        OpenProgram(path, off);  // and the program's libraries
        Figures offOpen, onOpen, ratio, offPeak, onPeak;
        for (int round = 0; round < rounds; ++round) {
            ProgramOpen withOut, with;
            // Even rounds open with accessibility off first, odd rounds with it on first. A
            // machine that slowly gets faster or slower, or an effect of running second, then does
            // not favour one side.
            if (round % 2 == 0) {
                withOut = OpenProgram(path, off);
                with = OpenProgram(path, on);
            } else {
                with = OpenProgram(path, on);
                withOut = OpenProgram(path, off);
            }
            offOpen.Add(withOut.ready);
            onOpen.Add(with.ready);
            // The ratio is taken within a pair, and the median is later taken over these ratios.
            // It can therefore differ from the quotient of the two medians in the same table row.
            ratio.Add(with.ready / withOut.ready);
            offPeak.Add(withOut.peakMiB);
            onPeak.Add(with.peakMiB);
            // Progress goes to stderr, which keeps the Markdown table on stdout free of it.
            std::fprintf(stderr, "%d customers, round %d: off %.3f s %.0f MiB, on %.3f s %.0f MiB\n", records,
                         round + 1, withOut.ready, withOut.peakMiB, with.ready, with.peakMiB);
        }
        std::printf("| %d | %s | %s | %s | %s | %s |\n", records, offOpen.Text("%.3f").c_str(),
                    onOpen.Text("%.3f").c_str(), ratio.Text("%.3f").c_str(), offPeak.Text("%.0f").c_str(),
                    onPeak.Text("%.0f").c_str());
        std::fflush(stdout);
    }
    std::printf("\nmin / median / max of %d pairs each.\n", rounds);
    return 0;
}

// Runs work in a child process. The rows of a million customers take a few
// hundred MiB, and the peak resident memory Linux reports for a program we
// start counts the memory of the process that started it.
void InChild(const std::function<void()>& work)
{
    // Output still buffered at the fork would exist in both processes and be written twice.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        work();
        std::fflush(nullptr);
        // Leaves without running the exit handlers and static destructors inherited from the
        // parent. Because _exit does not flush stdio either, the flush above is needed.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // The child works on a copy of the memory, so its results reach the parent only through files,
    // and this exit status is the one sign of success.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "writing the rows failed\n");
        std::exit(1);
    }
}

// One table the shapes comparison opens.
struct ShapedTable {
    CustomerShape shape;
    int records;
    std::string path;  // the SQLite file
};

// The skewed shape uses the file that demo-db writes, the same one the default comparison opens.
// The other shapes are generated in a child process, once per shape and size, and then reused.
ShapedTable ShapedDatabase(CustomerShape shape, int records)
{
    if (shape == CustomerShape::kSkewed)
        return {shape, records, Database(records)};
    std::filesystem::create_directories(CacheFolder());
    const std::string path = CacheFolder() + "/" + ShapeName(shape) + "-" + std::to_string(records) + ".sqlite";
    if (!std::filesystem::exists(path)) {
        std::fprintf(stderr, "writing %d customers of the shape %s to %s\n", records, ShapeName(shape), path.c_str());
        InChild([&] { WriteSqliteCustomers(ShapedCustomers(shape, records, 1), path); });
    }
    return {shape, records, path};
}

// The rows of an SQLite table, as they lie in it (for loading the server).
std::vector<ShapedCustomer> RowsOf(const std::string& path)
{
    // Holds the entire table in memory, which is why ServerSchema calls this inside InChild.
    std::vector<ShapedCustomer> rows;
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, kUnorderedRead, -1, &statement, nullptr);
    auto text = [&](int column) {
        // A NULL column becomes an empty string, because a std::string must not be built from a
        // null pointer.
        const unsigned char* t = sqlite3_column_text(statement, column);
        return t ? std::string(reinterpret_cast<const char*>(t)) : std::string();
    };
    while (sqlite3_step(statement) == SQLITE_ROW)
        rows.push_back({sqlite3_column_int64(statement, 0), text(1), text(2), text(3)});
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return rows;
}

// The sandbox server of scripts/pg-sandbox, if one runs.
std::string ServerConnection()
{
    const char* connection = std::getenv("CUSTOMER_TREE_TEST_POSTGRES");
    return connection ? connection : "";
}

// Runs one psql command and returns its exit code, 0 for success. -X skips the user's psqlrc, so
// personal settings cannot change the output or the timing. Rows go to /dev/null unless a file is
// named.
int Psql(const std::string& sql, const std::string& output = "/dev/null")
{
    return Run({"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", ServerConnection(), "-c", sql}, {}, "", nullptr,
               output);
}

// The table of shaped rows in its own schema on the server, loaded once.
std::string ServerSchema(const ShapedTable& table)
{
    std::string schema = std::string("bench_") + ShapeName(table.shape) + "_" + std::to_string(table.records);
    // A hyphen is not allowed in an unquoted SQL name, and the statements below use the schema
    // name without quotes.
    std::replace(schema.begin(), schema.end(), '-', '_');
    const std::string marker = CacheFolder() + "/server-has-" + schema;
    const std::string probe = CacheFolder() + "/server-probe.txt";
    // Asks whether the table is already there. -A and -t strip the headings and alignment, so the
    // probe file holds just the count.
    Run({"psql", "-X", "-qAt", "-d", ServerConnection(), "-c",
         "SELECT count(*) FROM pg_tables WHERE schemaname = '" + schema + "' AND tablename = 'customer'"},
        {}, "", nullptr, probe);
    std::string found;
    if (FILE* f = std::fopen(probe.c_str(), "r")) {
        char line[64] = {};
        if (std::fgets(line, sizeof line, f))
            found = line;
        std::fclose(f);
    }
    // Tests whether the answer starts with 1. The line still has its newline, so comparing for
    // equality with "1" would fail. An empty answer counts as not loaded.
    if (found.rfind("1", 0) == 0)
        return schema;
    std::fprintf(stderr, "loading %d customers of the shape %s into the server's schema %s\n", table.records,
                 ShapeName(table.shape), schema.c_str());
    const std::string copyFile = CacheFolder() + "/" + schema + ".copy";
    // Reading the rows back takes much memory, so it happens in a child; otherwise the peaks
    // measured later for the program would include it.
    InChild([&] { WriteCopyFile(RowsOf(table.path), copyFile); });
    const int rc = Psql("DROP SCHEMA IF EXISTS " + schema + " CASCADE; CREATE SCHEMA " + schema + ";"
                        " CREATE TABLE " + schema + ".customer (custno integer PRIMARY KEY,"
                        " company varchar(60) NOT NULL, street varchar(30), city varchar(60),"
                        " postalcode varchar(10), country varchar(60), phone varchar(20))")
                     + Run({"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d", ServerConnection(), "-c",
                            "\\copy " + schema + ".customer (custno, country, city, company) FROM '" + copyFile + "'"},
                           {}, "", nullptr)
                     + Psql("CREATE INDEX ON " + schema + ".customer (company)")
                     + Psql("VACUUM ANALYZE " + schema + ".customer");
    // Removed whether or not the loading worked, since the file is not used again.
    std::filesystem::remove(copyFile);
    // Run does not return negative codes, so the sum is 0 only if each step succeeded.
    if (rc != 0) {
        std::fprintf(stderr, "loading the server failed\n");
        std::exit(1);
    }
    return schema;
}

// Turns the connection string into alias lines: "host=/tmp port=5433" becomes the driver and
// schema lines followed by host=/tmp and port=5433. It expects the key=value form without spaces
// inside a value, as it cuts at each space.
std::string ServerAlias(const std::string& schema)
{
    // The connection string's key=value pairs, one to a line.
    std::string lines = "driver=postgres\nschema=" + schema + "\n";
    std::string connection = ServerConnection();
    size_t pos = 0;
    while (pos < connection.size()) {
        const size_t space = connection.find(' ', pos);
        const std::string pair = connection.substr(pos, space - pos);
        // Two spaces in a row give an empty piece, which would otherwise become a blank line.
        if (!pair.empty())
            lines += pair + "\n";
        if (space == std::string::npos)
            break;
        pos = space + 1;
    }
    return lines;
}

// The time includes starting psql and connecting, just as an opening of the program includes its
// own start. The rows are sent to the client in full and then discarded.
double PsqlCopy(const std::string& query)
{
    const auto start = Clock::now();
    if (Psql("COPY (" + query + ") TO STDOUT") != 0) {
        std::fprintf(stderr, "psql failed on %s\n", query.c_str());
        std::exit(1);
    }
    return SecondsSince(start);
}

// Every shape at each size on SQLite (and on the server when scripts/pg-sandbox
// runs one), the reads and the opens interleaved round by round.
int CompareShapes(const std::vector<int>& sizes, int rounds)
{
    const CustomerShape shapes[] = {CustomerShape::kSmallCities, CustomerShape::kSkewed, CustomerShape::kNonAscii};
    std::vector<ShapedTable> tables;
    for (int records : sizes) {
        for (CustomerShape shape : shapes) {
            // Below a million, the many-small-cities shape stands for all.
            if (records >= 1'000'000 || shape == CustomerShape::kSmallCities)
                tables.push_back(ShapedDatabase(shape, records));
        }
    }
    // With 15 rows hardly any time goes into data, so this opening stands for the fixed cost of
    // starting the program.
    const ShapedTable tiny = ShapedDatabase(CustomerShape::kSmallCities, 15);
    const bool server = !ServerConnection().empty();
    // Runs parallel to tables. An empty name marks a table below a million customers, which is not
    // loaded into the server and is skipped in both server parts below.
    std::vector<std::string> schemas;
    if (server) {
        for (const ShapedTable& table : tables)
            schemas.push_back(table.records >= 1'000'000 ? ServerSchema(table) : std::string());
    }

    struct Row {
        Figures unordered, ordered, open, ratio, shown, peak;
        Figures copyOrdered, copyUnordered, serverOpen, serverShown, serverPeak, toOrdered, toUnordered;
    };
    // One entry per table, at the same index as in tables.
    std::vector<Row> rows(tables.size());
    Figures tinyOpen;
    for (const ShapedTable& table : tables)
        RawRead(table.path, kUnorderedRead);  // warm the files into the page cache
    OpenProgram(tiny.path);                    // and the program's libraries
    for (int round = 0; round < rounds; ++round) {
        // Opened once in each round too, so that the base figure is taken under the same
        // conditions as the large tables.
        tinyOpen.Add(OpenProgram(tiny.path).ready);
        for (size_t i = 0; i < tables.size(); ++i) {
            const ShapedTable& table = tables[i];
            Row& row = rows[i];
            // The opening sits between the two plain reads, so a passing load on the machine is
            // likely to touch the figures it is compared with as well.
            const double unordered = RawRead(table.path, kUnorderedRead);
            const ProgramOpen open = OpenProgram(table.path);
            const double ordered = RawRead(table.path, kOrderedRead);
            row.unordered.Add(unordered);
            row.ordered.Add(ordered);
            row.open.Add(open.ready);
            row.ratio.Add(open.ready / unordered);
            row.shown.Add(open.shown);
            row.peak.Add(open.peakMiB);
            std::fprintf(stderr, "%s %d, round %d: unordered %.3f s, ordered %.3f s, open %.3f s (shown %.3f s, %.0f MiB)\n",
                         ShapeName(table.shape), table.records, round + 1, unordered, ordered, open.ready, open.shown,
                         open.peakMiB);
            // On the server side nothing is measured for this table, so its server figures stay
            // empty and must not be printed.
            if (!server || schemas[i].empty())
                continue;
            const std::string columns = "SELECT custno, country, city, company FROM " + schemas[i] + ".customer";
            // Adding custno breaks ties between equal company names, which makes the order unique.
            const double copyOrdered = PsqlCopy(columns + " ORDER BY company, custno");
            const ProgramOpen serverOpen = OpenProgramOn(ServerAlias(schemas[i]));
            const double copyUnordered = PsqlCopy(columns);
            row.copyOrdered.Add(copyOrdered);
            row.copyUnordered.Add(copyUnordered);
            row.serverOpen.Add(serverOpen.ready);
            row.serverShown.Add(serverOpen.shown);
            row.serverPeak.Add(serverOpen.peakMiB);
            row.toOrdered.Add(serverOpen.ready / copyOrdered);
            row.toUnordered.Add(serverOpen.ready / copyUnordered);
            std::fprintf(stderr, "  server: copy ordered %.3f s, unordered %.3f s, open %.3f s (%.0f MiB)\n", copyOrdered,
                         copyUnordered, serverOpen.ready, serverOpen.peakMiB);
        }
    }

    std::printf("SQLite, the program's open (process start to tree ready, first company selected) against a plain "
                "read of `CustNo, Country, City, Company` through the sqlite3 C API, unordered and `ORDER BY "
                "Company`:\n\n");
    std::printf("| shape | customers | plain unordered read (s) | plain read ORDER BY Company (s) | open (s) "
                "| open ÷ unordered read | window on screen (s) | peak resident memory (MiB) |\n");
    std::printf("|---|---|---|---|---|---|---|---|\n");
    // The cells left blank were not measured for the 15-row table; they keep the number of columns
    // right.
    std::printf("| small-cities | 15 | | | %s | | | |\n", tinyOpen.Text("%.3f").c_str());
    for (size_t i = 0; i < tables.size(); ++i) {
        const Row& row = rows[i];
        std::printf("| %s | %d | %s | %s | %s | %s | %s | %s |\n", ShapeName(tables[i].shape), tables[i].records,
                    row.unordered.Text("%.3f").c_str(), row.ordered.Text("%.3f").c_str(), row.open.Text("%.3f").c_str(),
                    row.ratio.Text("%.2f").c_str(), row.shown.Text("%.3f").c_str(), row.peak.Text("%.0f").c_str());
    }
    // The goal applies to sizes from 1,000 to 999,999. With medians of 0.250 s for the 15-row
    // opening and 0.040 s for the unordered read it is 0.250 + 4 × 0.040 = 0.410 s. The result is
    // printed for the reader and does not affect the exit code.
    for (size_t i = 0; i < tables.size(); ++i) {
        if (tables[i].records >= 1'000'000 || tables[i].records < 1000)
            continue;
        // The goal: no more than a 15-row open plus four plain reads.
        const double goal = tinyOpen.Median() + 4 * rows[i].unordered.Median();
        std::printf("\n%d customers (%s): open %.3f s (median) against the 15-row open + 4 × the unordered read = "
                    "%.3f s.\n",
                    tables[i].records, ShapeName(tables[i].shape), rows[i].open.Median(), goal);
    }
    if (server) {
        std::printf("\nPostgreSQL (scripts/pg-sandbox: a local server, Unix socket, fsync off), the program's open "
                    "against `psql`'s `COPY (SELECT custno, country, city, company FROM customer ...) TO STDOUT`, "
                    "ordered `ORDER BY company, custno` and unordered:\n\n");
        std::printf("| shape | customers | COPY ordered (s) | COPY unordered (s) | open (s) | open ÷ COPY ordered "
                    "| open ÷ COPY unordered | window on screen (s) | peak resident memory (MiB) |\n");
        std::printf("|---|---|---|---|---|---|---|---|---|\n");
        for (size_t i = 0; i < tables.size(); ++i) {
            const Row& row = rows[i];
            // Without this test Text would be called on figures that hold no values.
            if (schemas[i].empty())
                continue;
            std::printf("| %s | %d | %s | %s | %s | %s | %s | %s | %s |\n", ShapeName(tables[i].shape),
                        tables[i].records, row.copyOrdered.Text("%.3f").c_str(), row.copyUnordered.Text("%.3f").c_str(),
                        row.serverOpen.Text("%.3f").c_str(), row.toOrdered.Text("%.2f").c_str(),
                        row.toUnordered.Text("%.2f").c_str(), row.serverShown.Text("%.3f").c_str(),
                        row.serverPeak.Text("%.0f").c_str());
        }
    }
    std::printf("\nmin / median / max of %d interleaved rounds; every ratio is of figures from the same round.\n",
                rounds);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes{10'000, 100'000, 1'000'000};
    int rounds = 3;
    bool accessibility = false;
    bool shapes = false;
    // Unknown arguments are ignored, and so is --sizes or --rounds as the last word without a
    // value. Rounds are at least 1, also for text that is not a number, so the figures printed
    // later have a value to show.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--accessibility") == 0)
            accessibility = true;
        else if (std::strcmp(argv[i], "--shapes") == 0)
            shapes = true;
        else if (std::strcmp(argv[i], "--sizes") == 0 && i + 1 < argc)
            sizes = ParseSizes(argv[++i]);
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
    }
    // If both modes are given, this one wins.
    if (accessibility)
        return CompareAccessibility(sizes, rounds);
    if (shapes)
        return CompareShapes(sizes, rounds);

    std::printf("| customers | raw ordered read (s) | open, process start to tree ready (s) | open ÷ raw read "
                "| window on screen (s) | peak resident memory (MiB) |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (int records : sizes) {
        const std::string path = Database(records);
        RawRead(path);  // warm the file into the page cache for both sides
        Figures raw, open, ratio, shown, peak;
        for (int round = 0; round < rounds; ++round) {
            // Reading and opening alternate, so both sides meet the same state of the machine, and
            // the ratio below compares neighbours in time.
            const double r = RawRead(path);
            const ProgramOpen p = OpenProgram(path);
            raw.Add(r);
            open.Add(p.ready);
            ratio.Add(p.ready / r);
            shown.Add(p.shown);
            peak.Add(p.peakMiB);
            std::fprintf(stderr, "%d customers, round %d: raw %.3f s, open %.3f s, shown %.3f s, peak %.0f MiB\n",
                         records, round + 1, r, p.ready, p.shown, p.peakMiB);
        }
        std::printf("| %d | %s | %s | %s | %s | %s |\n", records, raw.Text("%.3f").c_str(), open.Text("%.3f").c_str(),
                    ratio.Text("%.2f").c_str(), shown.Text("%.3f").c_str(), peak.Text("%.0f").c_str());
        // Shows the finished row at once when stdout goes to a file or pipe, since the next size
        // can take long.
        std::fflush(stdout);
    }
    std::printf("\nmin / median / max of %d alternating rounds each.\n", rounds);
    return 0;
}

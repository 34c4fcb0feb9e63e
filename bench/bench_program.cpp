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
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string CacheFolder()
{
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    const std::string base = cache && *cache ? cache : std::string(home ? home : "/tmp") + "/.cache";
    return base + "/customer-tree-bench";
}

int Run(const std::vector<std::string>& arguments, const std::vector<std::string>& extraEnvironment,
        const std::string& errorFile, rusage* usage)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        environment.emplace_back(*e);
    environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    std::vector<char*> argv;
    for (const std::string& a : arguments)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : environment)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!errorFile.empty())
        posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        std::fprintf(stderr, "cannot start %s: %s\n", argv[0], std::strerror(rc));
        std::exit(1);
    }
    int status = 0;
    rusage local{};
    wait4(pid, &status, 0, usage ? usage : &local);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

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

// The raw side: every row in Company order, its texts touched.
double RawOrderedRead(const std::string& path)
{
    const auto start = Clock::now();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        std::exit(1);
    }
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT CustNo, Country, City, Company FROM CUSTOMER ORDER BY Company", -1, &statement,
                       nullptr);
    size_t bytes = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        bytes += size_t(sqlite3_column_int64(statement, 0) & 1);
        for (int column = 1; column <= 3; ++column) {
            const unsigned char* text = sqlite3_column_text(statement, column);
            bytes += text ? size_t(sqlite3_column_bytes(statement, column)) : 0;
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (bytes == 0)
        std::fprintf(stderr, "no rows read from %s\n", path.c_str());
    return SecondsSince(start);
}

struct ProgramOpen {
    double wall = 0;      // process start to its end, right after the tree was ready
    double shown = 0;     // process start to the window's first paint (estimated from the program's own clock)
    double ready = 0;
    double peakMiB = 0;
};

ProgramOpen OpenProgram(const std::string& path, const std::vector<std::string>& extraEnvironment = {})
{
    const std::string folder = CacheFolder();
    const std::string aliases = folder + "/aliases-bench.ini";
    if (FILE* f = std::fopen(aliases.c_str(), "w")) {
        std::fprintf(f, "[DBDEMOS]\ndriver=sqlite\npath=%s\n", path.c_str());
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
    long long shownMs = -1;
    long long readyMs = -1;
    if (FILE* f = std::fopen(errors.c_str(), "r")) {
        char line[512];
        while (std::fgets(line, sizeof line, f)) {
            if (std::sscanf(line, "customer-tree: shown-ms=%lld ready-ms=%lld", &shownMs, &readyMs) == 2)
                break;
        }
        std::fclose(f);
    }
    if (rc != 0 || readyMs < 0) {
        std::fprintf(stderr, "the program did not report its window ready (exit %d); see %s\n", rc, errors.c_str());
        std::exit(1);
    }
    // The program's clock starts in main(); what came before (loading the
    // program and its libraries) is the part of the wall time after which
    // nothing but the ready report and the exit remain.
    const double beforeMain = std::max(0.0, open.wall - double(readyMs) / 1000.0 - 0.005);
    open.ready = beforeMain + double(readyMs) / 1000.0;
    open.shown = beforeMain + double(shownMs) / 1000.0;
    return open;
}

struct Figures {
    std::vector<double> values;
    void Add(double v) { values.push_back(v); }
    std::string Text(const char* format) const
    {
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
};

std::vector<int> ParseSizes(const char* text)
{
    std::vector<int> sizes;
    std::string s(text);
    size_t pos = 0;
    while (pos < s.size()) {
        const size_t comma = s.find(',', pos);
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
        RawOrderedRead(path);  // warm the file into the page cache
        OpenProgram(path, off);  // and the program's libraries
        Figures offOpen, onOpen, ratio, offPeak, onPeak;
        for (int round = 0; round < rounds; ++round) {
            ProgramOpen withOut, with;
            if (round % 2 == 0) {
                withOut = OpenProgram(path, off);
                with = OpenProgram(path, on);
            } else {
                with = OpenProgram(path, on);
                withOut = OpenProgram(path, off);
            }
            offOpen.Add(withOut.ready);
            onOpen.Add(with.ready);
            ratio.Add(with.ready / withOut.ready);
            offPeak.Add(withOut.peakMiB);
            onPeak.Add(with.peakMiB);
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

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes{10'000, 100'000, 1'000'000};
    int rounds = 3;
    bool accessibility = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--accessibility") == 0)
            accessibility = true;
        else if (std::strcmp(argv[i], "--sizes") == 0 && i + 1 < argc)
            sizes = ParseSizes(argv[++i]);
        else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc)
            rounds = std::max(1, std::atoi(argv[++i]));
    }
    if (accessibility)
        return CompareAccessibility(sizes, rounds);

    std::printf("| customers | raw ordered read (s) | open, process start to tree ready (s) | open ÷ raw read "
                "| window on screen (s) | peak resident memory (MiB) |\n");
    std::printf("|---|---|---|---|---|---|\n");
    for (int records : sizes) {
        const std::string path = Database(records);
        RawOrderedRead(path);  // warm the file into the page cache for both sides
        Figures raw, open, ratio, shown, peak;
        for (int round = 0; round < rounds; ++round) {
            const double r = RawOrderedRead(path);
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
        std::fflush(stdout);
    }
    std::printf("\nmin / median / max of %d alternating rounds each.\n", rounds);
    return 0;
}

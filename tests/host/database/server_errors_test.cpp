// Errors the server sends in the middle of a member read's rows, through the command
// as a user runs it: a text of a SQL_ASCII database that is not UTF-8, in the read's
// first block of rows or in a later one, and a server that ends every session because
// one of a sliced read's was killed. Each run ends with the ERROR naming the table and
// the server's words and exit status 1, the later steps run, and no run ends on a
// signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/pg_server.h"
#include "support/program_fixture.h"
#include "support/test_host.h"

namespace {

namespace fs = std::filesystem;
using vmtest::quoted;

std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// How a run of the command ended: its exit status, or the signal that ended it; its
// log and its standard error.
struct Ending {
    int status = -1;
    int signal = 0;
    std::string log, err;
    // what a sanitizer of the build said, empty when nothing
    std::string sanitizer() const {
        const size_t at = err.find("Sanitizer");
        return at == std::string::npos && err.find("runtime error:") == std::string::npos ? std::string() : err;
    }
};

// The command on a program in folder dir, with THREADS=threads and the data sources of
// odbc_ini, started; the run's log goes to dir/log.txt, WORK is dir/work, IN dir/in.
pid_t start_command(const fs::path& dir, const std::string& program, int threads, const std::string& odbc_ini) {
    std::ofstream(dir / "p.vm") << program;
    const std::string bin = std::string(VM_BINARY_DIR) + "/velmoranth";
    const std::vector<std::string> args = {bin,
                                           "--set",
                                           "THREADS=" + std::to_string(threads),
                                           "--work",
                                           dir / "work",
                                           "--lib",
                                           "in=" + (dir / "in").string(),
                                           "--log",
                                           dir / "log.txt",
                                           (dir / "p.vm").string()};
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string odbc = "ODBCINI=" + odbc_ini;
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).rfind("ODBCINI=", 0) != 0) env.push_back(*e);
    env.push_back(const_cast<char*>(odbc.c_str()));
    env.push_back(nullptr);
    const std::string err = (dir / "err.txt").string();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    // the standard error kept, where a sanitizer reports
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(e, 2);
    for (int fd = 0; fd < 256; ++fd)
        if (fd != 2) ::close(fd);
    ::execve(bin.c_str(), argv.data(), env.data());
    ::_exit(127);
}

Ending wait_command(pid_t pid, const fs::path& dir) {
    Ending e;
    int raw = 0;
    // a run that hangs is killed after two minutes and fails on the signal
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (::waitpid(pid, &raw, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &raw, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(raw)) e.status = WEXITSTATUS(raw);
    if (WIFSIGNALED(raw)) e.signal = WTERMSIG(raw);
    e.log = slurp(dir / "log.txt");
    e.err = slurp(dir / "err.txt");
    return e;
}

// The lines of the log that begin with ERROR.
std::string errors(const std::string& log) {
    std::string out;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("ERROR", 0) == 0) out += line + "\n";
    return out;
}

// A test's folder, removed on every path out of the test.
struct Folder {
    fs::path dir;
    explicit Folder(const std::string& stem) : dir(vmtest::fresh_folder(stem)) {}
    ~Folder() { vmtest::remove_folder(dir); }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
};

const char* const kStep = " id day interval=month accumulate=total; var x; run;\n";

// A later step of every program: a CSV input, which a failed read before it does not
// stop.
void write_later_input(const fs::path& dir) {
    fs::create_directories(dir / "in");
    fs::create_directories(dir / "work");
    std::ofstream(dir / "in" / "later.csv") << "day,x\n2020-01-01,1\n2020-02-01,2\n";
    std::ofstream(dir / "in" / "later.meta.json")
        << R"({"variables": [{"name": "day", "type": "numeric", "format": "DATE9."}, {"name": "x", "type": "numeric"}]})";
}
const char* const kLaterStep = "proc velmoranth data=in.later out=work.later;";

// A SQL_ASCII database stores any byte; the server refuses to send a text that is not
// UTF-8 to the driver, whose client encoding is UTF-8: the read ends with the server's
// error whether the text is in the rows of the read's first fetch (row 100) or of a
// later one (row 5,000 of 6,000), and with one row. The database's valid tables read,
// one result at THREADS=1 and 3.
TEST(ServerErrors, TextsThatAreNotUtf8EndTheReadWithTheServersError) {
    vmtest::TestHost th;
    vmdb::Schema schema("vmascii");
    vmdb::Session s(vmdb::connection_string("vmascii", false, schema.name()));
    auto exec = [&](const std::string& sql) { ASSERT_EQ(s.exec(sql), 0u) << sql << ": " << s.diagnostics(s.stmt); };
    // rows of some hundred bytes, so that the tables span some hundred blocks
    const std::string columns = "(day date, x double precision, t text, pad text)";
    auto rows = [](const std::string& t) {
        return "select date '2000-01-01' + i, i, " + t + ", repeat('p', 700) from generate_series(1, 6000) i";
    };
    const std::string bad = "convert_from('\\x6162e96364'::bytea, 'SQL_ASCII')";
    exec("create table bad_first " + columns);
    exec("insert into bad_first " + rows("case when i = 100 then " + bad + " else 'row' || i end"));
    exec("create table bad_later " + columns);
    exec("insert into bad_later " + rows("case when i = 5000 then " + bad + " else 'row' || i end"));
    exec("create table bad_one " + columns);
    exec("insert into bad_one values (date '2000-01-01', 1, " + bad + ", '')");
    // valid texts, one of them beyond ASCII (UTF-8's bytes of an e with an accent)
    exec("create table good " + columns);
    exec("insert into good " +
         rows("case when i % 7 = 0 then convert_from('\\xc3a9'::bytea, 'SQL_ASCII') else 'row' || i end"));
    ASSERT_GE(std::stoi(s.query("select pg_relation_size('good') / 8192")), 512);

    const Folder folder("vmservererrors");
    const fs::path& dir = folder.dir;
    write_later_input(dir);
    const std::string libname = "libname td teradata server=vmascii user=" + vmdb::read_state("owner.user") +
                                " password=" + quoted(vmdb::owner_password()) + " schema=" + quoted(schema.name()) +
                                ";\n";
    const std::string odbc_ini = vmdb::state_dir() + "/odbc.ini";
    for (const char* table : {"bad_first", "bad_later", "bad_one"})
        for (int threads : {1, 3}) {
            SCOPED_TRACE(std::string(table) + " at THREADS=" + std::to_string(threads));
            const Ending e =
                wait_command(start_command(dir,
                                           libname + "proc velmoranth data=td." + table +
                                               "(sqlgeneration=none) out=work.a;" + kStep + kLaterStep + kStep,
                                           threads, odbc_ini),
                             dir);
            EXPECT_EQ(e.signal, 0);
            EXPECT_EQ(e.sanitizer(), "");
            EXPECT_EQ(e.status, 1) << e.log;
            const std::string name = vmdb::upper(table);
            // the query's refusal or its rows' read, as the server's error comes in the
            // first fetch or a later one
            const std::string err = errors(e.log);
            EXPECT_EQ(err.rfind("ERROR: The data set TD." + name + " cannot be opened: ", 0), 0u) << err;
            EXPECT_NE(err.find("member " + name +
                               " failed: SQLSTATE 22021: ERROR: invalid byte sequence for encoding \"UTF8\": 0xe9 "
                               "0x63 0x64;\n"),
                      std::string::npos)
                << err;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
            EXPECT_NE(e.log.find("NOTE: WORK.LATER written"), std::string::npos) << e.log;
        }
    std::string first;
    for (int threads : {1, 3}) {
        const Ending e = wait_command(
            start_command(dir, libname + "proc velmoranth data=td.good(sqlgeneration=none) out=work.g;" + kStep,
                          threads, odbc_ini),
            dir);
        EXPECT_EQ(e.signal, 0);
        EXPECT_EQ(e.sanitizer(), "");
        ASSERT_EQ(e.status, 0) << e.log;
        const std::string out = slurp(dir / "work" / "g.csv");
        EXPECT_GT(out.size(), 100u);
        if (first.empty())
            first = out;
        else
            EXPECT_EQ(out, first);
    }
}

// A server of the fixture script's own, started in a folder of the test's and stopped
// when the object goes: killing one of its sessions makes it end them all.
class OwnServer {
public:
    explicit OwnServer(const fs::path& dir) : dir_(dir) {
        started_ = std::system(
                       (script() + " start " + dir_.string() + " " + VM_SOURCE_DIR + " >" + dir_.string() + ".log 2>&1")
                           .c_str()) == 0;
    }
    ~OwnServer() {
        (void)std::system((script() + " stop " + dir_.string() + " >/dev/null 2>&1").c_str());
        std::error_code ec;
        fs::remove_all(dir_, ec);
        fs::remove(dir_.string() + ".log", ec);
    }
    OwnServer(const OwnServer&) = delete;
    OwnServer& operator=(const OwnServer&) = delete;
    bool started() const { return started_; }
    std::string log() const { return slurp(dir_.string() + ".log"); }
    std::string odbc_ini() const { return (dir_ / "odbc.ini").string(); }
    std::string state(const std::string& name) const {
        std::string s = slurp(dir_ / name);
        while (!s.empty() && s.back() == '\n') s.pop_back();
        return s;
    }
    // Runs SQL on database vmdb as the owner; its output, or "failed" when psql fails.
    std::string sql(const std::string& text) const {
        const fs::path file = dir_ / "statements.sql", out = dir_ / "out.txt";
        std::ofstream(file) << text;
        ::setenv("PGPASSWORD", state("owner.password").c_str(), 1);
        const std::string cmd = "psql -X -q -At -v ON_ERROR_STOP=1 -h 127.0.0.1 -p " + state("port") +
                                " -U vm_owner -d vmdb -f " + file.string() + " >" + out.string() + " 2>&1";
        const bool good = std::system(cmd.c_str()) == 0;
        return good ? slurp(out) : "failed: " + slurp(out);
    }
    // Waits until the server takes connections again.
    bool ready() const {
        for (int i = 0; i < 600; ++i) {
            const std::string cmd = "pg_isready -q -h 127.0.0.1 -p " + state("port");
            if (std::system(cmd.c_str()) == 0 && sql("select 1").rfind("1", 0) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

private:
    static std::string script() { return std::string(VM_SOURCE_DIR) + "/tests/host/database/pg_cluster.sh"; }
    fs::path dir_;
    bool started_ = false;
};

// One slice's session of a read at THREADS=3 killed (SIGKILL) at a moment that moves
// through the read from run to run (as long as a whole read takes, measured first):
// the server ends every session, and the read ends with the server's words on the
// slice's connection, exit status 1, 20 times. The driver's own cursor ended such a
// run on a SIGSEGV about once in 30 (when another slice was in the middle of a block):
// a run that ends on a signal fails. The server is one of the test's own, as it ends
// every session of its own when one dies.
TEST(ServerErrors, ASessionKilledDuringASlicedReadEndsTheReadWithTheServersError) {
    vmtest::TestHost th;
    const Folder folder("vmkilled");
    const fs::path& dir = folder.dir;
    OwnServer server(fs::temp_directory_path() / ("vm-killed-" + std::to_string(::getpid())));
    ASSERT_TRUE(server.started()) << server.log();
    ASSERT_EQ(server.sql("create schema s;"
                         " create table s.big (g text, day date, x double precision);"
                         " insert into s.big select 'g' || (i % 20), date '2000-01-01' + i / 20, i * 0.5"
                         " from generate_series(1, 1500000) i;"
                         " vacuum analyze s.big;"),
              "");
    write_later_input(dir);
    const std::string program =
        "libname td teradata server=vmdb user=vm_owner password=" + quoted(server.state("owner.password")) +
        " schema='s';\nproc velmoranth data=td.big(sqlgeneration=none) out=work.a; by g;" + kStep + kLaterStep + kStep;
    // the slices' sessions: those whose query fetches blocks' cells (the library's own
    // fetches rows, 4096 at a time)
    const std::string slices =
        "select pid from pg_catalog.pg_stat_activity where datname = 'vmdb' and pid <> pg_catalog.pg_backend_pid()"
        " and (query like '%string_agg%' or query like '%fetch forward 64 %') order by pid;";
    // the slices' sessions, once all are open: false when the run ended before
    auto slices_of = [&](pid_t command, std::vector<int>& pids) {
        int raw = 0;
        for (;;) {
            pids.clear();
            std::istringstream in(server.sql(slices));
            for (int pid; in >> pid;) pids.push_back(pid);
            if (pids.size() >= 3) return true;
            if (::waitpid(command, &raw, WNOHANG) == command) return false;
        }
    };
    // two runs left alone first: how long the slices read, the shorter
    std::vector<int> pids;
    auto reading = std::chrono::steady_clock::duration::max();
    for (int run = 0; run < 2; ++run) {
        const pid_t whole = start_command(dir, program, 3, server.odbc_ini());
        ASSERT_TRUE(slices_of(whole, pids)) << slurp(dir / "log.txt");
        const auto seen = std::chrono::steady_clock::now();
        ASSERT_EQ(wait_command(whole, dir).status, 0) << slurp(dir / "log.txt");
        reading = std::min(reading, std::chrono::steady_clock::now() - seen);
    }
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        const pid_t command = start_command(dir, program, 3, server.odbc_ini());
        // the slices' sessions reading, then a wait from none to half the read, then
        // one of them killed
        ASSERT_TRUE(slices_of(command, pids))
            << "the run ended before its slices' sessions were seen: " << slurp(dir / "log.txt");
        std::this_thread::sleep_for(reading * run / 40);
        ASSERT_EQ(::kill(pids[static_cast<size_t>(run) % 3], SIGKILL), 0);
        const Ending e = wait_command(command, dir);
        EXPECT_EQ(e.signal, 0);
        EXPECT_EQ(e.sanitizer(), "");
        EXPECT_EQ(e.status, 1) << e.log;
        const std::string err = errors(e.log);
        EXPECT_EQ(err.rfind("ERROR: The data set TD.BIG cannot be opened: ", 0), 0u) << err;
        EXPECT_NE(err.find("SQLSTATE "), std::string::npos) << err;
        EXPECT_NE(err.find("server closed the connection unexpectedly"), std::string::npos) << err;
        EXPECT_NE(e.log.find("NOTE: WORK.LATER written"), std::string::npos) << e.log;
        ASSERT_TRUE(server.ready());
    }
}

}  // namespace

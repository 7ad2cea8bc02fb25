// The one door to unixODBC (see odbc.h).
#include "host/database/odbc.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <list>
#include <mutex>
#include <set>
#include <string_view>
#include <thread>

#include "credentials.h"
#include "host/database/text.h"
#include "host/host.h"
#include "host/log.h"
#include "host/transcoders.h"

namespace host::db::odbc {

namespace {

const char* kind_name(SQLSMALLINT type) {
    switch (type) {
        case SQL_HANDLE_ENV:
            return "environment";
        case SQL_HANDLE_DBC:
            return "connection";
        case SQL_HANDLE_STMT:
            return "statement";
        default:
            return "handle";
    }
}

// Any code without a case of its own is shown as SQL_ERROR, so a trace line never prints a bare
// number.
const char* return_name(SQLRETURN rc) {
    switch (rc) {
        case SQL_SUCCESS:
            return "SQL_SUCCESS";
        case SQL_SUCCESS_WITH_INFO:
            return "SQL_SUCCESS_WITH_INFO";
        case SQL_NO_DATA:
            return "SQL_NO_DATA";
        case SQL_INVALID_HANDLE:
            return "SQL_INVALID_HANDLE";
        case SQL_NEED_DATA:
            return "SQL_NEED_DATA";
        case SQL_STILL_EXECUTING:
            return "SQL_STILL_EXECUTING";
        default:
            return "SQL_ERROR";
    }
}

// Reads every diagnostic record of the handle, in one pass until there is none more.
void collect(Handle& h) {
    // One buffer serves all records and only grows. Its size stays at or below 32000 because
    // SQLGetDiagRecW takes the capacity as a SQLSMALLINT.
    std::vector<SQLWCHAR> text(1024);
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {0};
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        SQLRETURN rc =
            SQLGetDiagRecW(h.type, h.h, i, state, &native, text.data(), static_cast<SQLSMALLINT>(text.size()), &length);
        // The length leaves out the terminator, so a length equal to the size already means a cut
        // text. A record of 1500 units against the 1024 here grows the buffer to 1501 and is read
        // again under the same number; reading a record does not consume it.
        if (rc == SQL_SUCCESS_WITH_INFO && static_cast<size_t>(length) >= text.size() && text.size() < 32000) {
            // the text was cut: this record once more with room for all of it
            text.resize(std::min<size_t>(static_cast<size_t>(length) + 1, 32000));
            rc = SQLGetDiagRecW(h.type, h.h, i, state, &native, text.data(), static_cast<SQLSMALLINT>(text.size()),
                                &length);
        }
        // Normally SQL_NO_DATA after the last record, but a failed read ends the loop too, so it
        // cannot run on.
        if (!succeeded(rc)) break;
        if (length < 0) length = 0;
        // Caps the count at what the buffer can hold before its terminator: a text of 40000 units,
        // still cut after the second read, keeps 31999.
        size_t n = std::min(static_cast<size_t>(length), text.size() - 1);
        Diagnostic d;
        // An SQLSTATE has five characters; the sixth place of the array is for the terminator and
        // is not copied.
        d.state.assign(reinterpret_cast<const char16_t*>(state), 5);
        d.native = native;
        d.text.assign(reinterpret_cast<const char16_t*>(text.data()), n);
        h.diagnostics.push_back(std::move(d));
    }
}

// The text goes through the session's encoding and loses its trailing newlines and blanks, so that
// several messages can be joined on one line.
std::string trimmed_message(const Diagnostic& d) {
    std::string text = utf16_to_session(d.text.data(), d.text.size(), session_encoding());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return "SQLSTATE " + utf16_to_utf8(d.state.data(), d.state.size()) + ": " + text;
}

// Runs after the records were collected, since it shows them through message(h). The detail is
// masked here, the messages already in message().
void trace(const char* call, const Handle& h, SQLRETURN rc, const std::string& detail = std::string()) {
    if (!tracing()) return;
    std::string line = std::string("ODBC: ") + call + " on the " + kind_name(h.type) + ": " + return_name(rc);
    if (!detail.empty()) line += " (" + qm::mask_credentials(detail) + ")";
    const std::string m = message(h);
    if (!m.empty()) line += "; " + m;
    host::log().line(line);
}

// Ends a call on h: its return code, its records, its trace.
SQLRETURN finish(const char* call, Handle& h, SQLRETURN rc, const std::string& detail = std::string()) {
    // Set before the trace and whatever the code, so that h.last and h.diagnostics speak of the
    // same call.
    h.last = rc;
    // A plain success needs no reading, and an invalid handle cannot be asked. SQL_NO_DATA does
    // get here, so its records, if there are some, are kept as well.
    if (rc != SQL_SUCCESS && rc != SQL_INVALID_HANDLE && h.valid()) collect(h);
    trace(call, h, rc, detail);
    return rc;
}

// Opens a call on an existing handle: the records of the call before are dropped here, so finish
// can simply append. A null handle is answered with SQL_INVALID_HANDLE without calling ODBC or
// tracing, and h.last then keeps its earlier value.
SQLRETURN begin(Handle& h) {
    h.diagnostics.clear();
    return h.valid() ? SQL_SUCCESS : SQL_INVALID_HANDLE;
}

// ---- the watch over calls that wait for the server

// The connected stream sockets the process holds.
std::set<int> connected_sockets() {
    std::set<int> out;
    DIR* d = ::opendir("/proc/self/fd");
    if (d == nullptr) return out;
    // Reading the directory opens a descriptor of its own, which is listed among the others and
    // must be left out.
    const int own = ::dirfd(d);
    while (const dirent* e = ::readdir(d)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        // Only entries that are a number through to their end are descriptors; "." and ".." drop
        // out here.
        if (end == e->d_name || *end != '\0' || fd == own) continue;
        int type = 0;
        socklen_t length = sizeof type;
        sockaddr_storage peer{};
        socklen_t peer_length = sizeof peer;
        // SO_TYPE fails on files and pipes, and getpeername fails on a socket that only listens,
        // so what remains are streams with a peer, whether over TCP or a local socket.
        if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_STREAM &&
            ::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_length) == 0)
            out.insert(static_cast<int>(fd));
    }
    ::closedir(d);
    return out;
}

// A call being watched: its deadline, the statement cancelled when it passes (none
// for a call on the connection), then the further grace and the socket shut down
// when that passes too.
struct Armed {
    // Used twice: first the end of the wait before the cancel, then, once cancelled is set, the
    // end of the further grace.
    std::chrono::steady_clock::time_point deadline;
    std::chrono::seconds grace{0};
    SQLHSTMT statement = SQL_NULL_HSTMT;
    int socket = -1;
    // Borrowed from the Watched that the handle shares, which therefore has to stay alive until
    // the call has ended.
    const std::string* libref = nullptr;
    // Says that the first deadline has passed; it is set for a call on a connection as well, where
    // no SQLCancel is sent.
    bool cancelled = false;
    bool cancelling = false;  // the watching thread is in SQLCancel: the call's end waits
    bool fired = false;
};

// One thread watches every armed call; it lives to the process's end (never
// destroyed, so that no static's destruction meets it).
struct Watchdog {
    // Guards the list, the set of libraries and the changing fields of the armed entries; the
    // watching thread and the calling threads all take it.
    std::mutex m;
    // Serves two kinds of waiters, the loop waiting for work and an Arm waiting for its cancel to
    // finish, hence notify_all and not notify_one.
    std::condition_variable changed;
    std::list<Armed*> armed;
    std::set<std::string> unusable;  // libraries whose server did not answer
    bool started = false;

    void loop() {
        std::unique_lock<std::mutex> lock(m);
        for (;;) {
            const auto now = std::chrono::steady_clock::now();
            // The earliest deadline still ahead. It stays at max when no entry has one, and the
            // loop then sleeps until it is notified.
            auto next = std::chrono::steady_clock::time_point::max();
            Armed* cancel = nullptr;
            for (Armed* a : armed) {
                // A call whose socket is shut down has nothing further to wait for, but stays in
                // the list until its own thread removes it.
                if (a->fired) continue;
                if (a->deadline > now) {
                    next = std::min(next, a->deadline);
                } else if (!a->cancelled) {
                    a->cancelled = true;
                    // The grace counts from the moment the thread saw the deadline pass. With
                    // QUERY_TIMEOUT=30 the cancel comes after 32 seconds and the shutdown about 10
                    // seconds later; with 5 it is 7 and then 5.
                    a->deadline = now + a->grace;
                    if (a->statement != SQL_NULL_HSTMT) {
                        cancel = a;
                        // Leaves the scan because the lock is given up for the cancel and the list
                        // may change meanwhile. Other overdue entries are met in the next round.
                        break;
                    }
                    // A call on a connection has no statement to cancel: it just gets the grace as
                    // additional time before the shutdown.
                    next = std::min(next, a->deadline);
                } else {
                    // the driver's blocked receive fails at once
                    ::shutdown(a->socket, SHUT_RDWR);
                    a->fired = true;
                    // Recorded under the same lock as fired, so a caller that sees fired also
                    // finds its library unusable.
                    unusable.insert(*a->libref);
                }
            }
            if (cancel != nullptr) {
                // the cancel request goes to the server on a connection of its own,
                // without the lock: the call may end meanwhile, and waits for this
                cancel->cancelling = true;
                lock.unlock();
                SQLCancel(cancel->statement);
                lock.lock();
                // After this the entry is not touched again in this round: once the lock is free,
                // the waiting ~Arm may remove and destroy it.
                cancel->cancelling = false;
                changed.notify_all();
                // Scans anew instead of sleeping, as SQLCancel took time and next was not worked
                // out for the entries behind the cancelled one.
                continue;
            }
            if (next == std::chrono::steady_clock::time_point::max())
                changed.wait(lock);
            else
                changed.wait_until(lock, next);
        }
    }
};

Watchdog& watchdog() {
    static Watchdog* w = new Watchdog;
    return *w;
}

// Connections are made one at a time: the socket a connection gains is the one its
// connecting made.
std::mutex& connecting() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// Arms the watch over one call for its duration.
class Arm {
public:
    Arm(const Watched& w, const Handle& h) {
        // Everything in a_ is filled in before it joins the list, since from then on the watching
        // thread may read it.
        a_.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(w.seconds);
        a_.grace = std::chrono::seconds(cancel_grace(w.query_timeout));
        // Without a statement handle the entry keeps SQL_NULL_HSTMT, which sends the loop down the
        // path without a cancel.
        if (h.type == SQL_HANDLE_STMT) a_.statement = h.h;
        a_.socket = w.socket;
        a_.libref = &w.libref;
        Watchdog& d = watchdog();
        std::lock_guard<std::mutex> g(d.m);
        // The thread starts with the first watched call, so a run without watched calls has none.
        // The flag is tested under the lock, which keeps it to one thread.
        if (!d.started) {
            std::thread([&d] { d.loop(); }).detach();
            d.started = true;
        }
        d.armed.push_back(&a_);
        // Wakes the loop so that it takes the new deadline into account, which may come before the
        // one it sleeps towards.
        d.changed.notify_all();
    }
    ~Arm() {
        Watchdog& d = watchdog();
        std::unique_lock<std::mutex> g(d.m);
        // The statement handle must outlive SQLCancel, and a_ must outlive the loop's pointer to
        // it. The wait gives up the lock, so the loop can finish; only then is the entry taken off
        // the list.
        d.changed.wait(g, [this] { return !a_.cancelling; });
        d.armed.remove(&a_);
    }
    Arm(const Arm&) = delete;
    Arm& operator=(const Arm&) = delete;
    bool fired() {
        std::lock_guard<std::mutex> g(watchdog().m);
        return a_.fired;
    }

private:
    Armed a_;
};

// Runs a call that waits for the server, watched when its handle is; false when the
// watch ended it or its library is unusable already: the handle then holds the
// timeout's record alone and the call counts as failed.
template <typename F>
bool watched_call(Handle& h, SQLRETURN& rc, F call) {
    // No watch means no lock, no list and no deadline: the call may block as long as the driver
    // lets it.
    if (!h.watched) {
        rc = call();
        return true;
    }
    const Watched& w = *h.watched;
    // A library given up earlier fails here without the call being made, so later calls do not
    // each wait out the timeout again.
    bool ended = library_unusable(w.libref);
    if (!ended) {
        Arm arm(w, h);
        rc = call();
        // Has to be asked while arm exists, as its destructor takes the entry away. A call that
        // was cancelled but answered within the grace has not fired, and goes on to the caller
        // with the driver's own return code.
        ended = arm.fired();
    }
    if (!ended) return true;
    h.diagnostics.clear();
    add_diagnostic(h, u"HYT00",
                   utf8_to_utf16("the server did not answer within QUERY_TIMEOUT=" + std::to_string(w.query_timeout) +
                                 " and " + std::to_string(kWatchGrace) + " seconds more, nor in the " +
                                 std::to_string(cancel_grace(w.query_timeout)) + " seconds after the cancel; library " +
                                 w.libref + " is unusable for the rest of the run"));
    rc = SQL_ERROR;
    return false;
}

}  // namespace

// Nothing takes a name out of the set again, and the name is compared exactly as watch() was given
// it.
bool library_unusable(const std::string& libref) {
    Watchdog& d = watchdog();
    std::lock_guard<std::mutex> g(d.m);
    return d.unusable.count(libref) > 0;
}

void watch(Handle& dbc, int query_timeout, const std::string& libref) {
    // Without a known socket there would be nothing to shut down when the cancel fails, so such a
    // connection is left unwatched altogether.
    if (query_timeout <= 0 || dbc.socket < 0) return;
    // A new object each time, constant once shared: statements made earlier keep the settings they
    // were given at their allocation, and calls read them without a lock.
    auto w = std::make_shared<Watched>();
    w->socket = dbc.socket;
    w->seconds = query_timeout + kWatchGrace;
    w->query_timeout = query_timeout;
    w->libref = libref;
    dbc.watched = std::move(w);
}

void remove_driver_logs() {
    // psqlODBC names them psqlodbc_[<program>_]<user><pid>.log (and mylog_ the same)
    // in /tmp; the program part is whatever name it read for the process, which is
    // not always the program's, so every file of that form ending in this user and
    // process is ours
    static const std::string tail = [] {
        // Worked out at the first call and kept. When the user has no entry the tail stays empty
        // and no file is removed, since an empty tail would match too much.
        const passwd* user = ::getpwuid(::geteuid());
        return user == nullptr ? std::string() : std::string(user->pw_name) + std::to_string(::getpid()) + ".log";
    }();
    if (tail.empty()) return;
    DIR* dir = ::opendir("/tmp");
    if (dir == nullptr) return;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        for (const std::string_view prefix : {std::string_view("psqlodbc_"), std::string_view("mylog_")}) {
            // The length is tested first, which keeps the substr below and the subtraction for
            // middle from running below zero.
            if (name.size() < prefix.size() + tail.size() || name.substr(0, prefix.size()) != prefix ||
                name.substr(name.size() - tail.size()) != tail)
                continue;
            // no program part, or one that ends with '_' right before the user
            const size_t middle = name.size() - tail.size() - prefix.size();
            // For user ana and process 412 the tail is "ana412.log". "psqlodbc_ana412.log" has
            // middle 0 and goes; "psqlodbc_prog_ana412.log" has middle 5 ending in '_' and goes;
            // "psqlodbc_diana412.log" has middle 2 ending in 'i', belongs to another user and
            // stays.
            if (middle == 0 || name[prefix.size() + middle - 1] == '_') ::unlinkat(::dirfd(dir), e->d_name, 0);
        }
    }
    ::closedir(dir);
}

// Splits the option at blanks and commas, drops leading hyphens and compares without regard to
// case: "-ZODBC,other" gives "zodbc" and matches, while "zodbc2" does not. Without a current host
// nothing is traced.
bool tracing() {
    Host* host = current_host();
    if (host == nullptr) return false;
    const std::string& words = host->options().text(SystemOption::DEBUGWORDS);
    size_t i = 0;
    while (i < words.size()) {
        while (i < words.size() && (words[i] == ' ' || words[i] == ',' || words[i] == '-')) ++i;
        size_t j = i;
        while (j < words.size() && words[j] != ' ' && words[j] != ',') ++j;
        std::string w = words.substr(i, j - i);
        for (char& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (w == "zodbc") return true;
        i = j;
    }
    return false;
}

// The records are joined first and masked as one text.
std::string message(const Handle& h) {
    std::string out;
    for (const Diagnostic& d : h.diagnostics) out += (out.empty() ? "" : " ") + trimmed_message(d);
    return qm::mask_credentials(out);
}

bool has_state(const Handle& h, const char16_t* state) {
    for (const Diagnostic& d : h.diagnostics)
        if (d.state == state) return true;
    return false;
}

// Appends to the records already there and does not clear them; the next call on the handle drops
// it with the rest.
void add_diagnostic(Handle& h, const char16_t* state, const std::u16string& text) {
    h.last = SQL_ERROR;
    h.diagnostics.push_back({state, 0, text});
}

SQLRETURN alloc_environment(Handle& out) {
    // Overwrites out without freeing it, so it must not hold a live handle.
    out = Handle{};
    out.type = SQL_HANDLE_ENV;
    SQLRETURN rc = SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &out.h);
    if (!succeeded(rc)) {
        out.h = SQL_NULL_HANDLE;
        return finish("SQLAllocHandle", out, rc);
    }
    finish("SQLAllocHandle", out, rc);
    // ODBC wants the version set before a connection is allocated from the environment. If only
    // this step fails, out.h is still allocated and the caller has to free it.
    return finish("SQLSetEnvAttr", out,
                  SQLSetEnvAttr(out.h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0));
}

SQLRETURN alloc(SQLSMALLINT type, Handle& parent, Handle& out) {
    // As with an environment, whatever out held is forgotten, not freed. On every failure out is
    // left null.
    out = Handle{};
    out.type = type;
    if (begin(parent) != SQL_SUCCESS) return SQL_INVALID_HANDLE;
    SQLRETURN rc = SQLAllocHandle(type, parent.h, &out.h);
    if (!succeeded(rc)) out.h = SQL_NULL_HANDLE;
    // Taken over once, at allocation: a statement is watched only if watch() ran on its connection
    // before the statement was made.
    out.watched = parent.watched;
    // a handle that was not made has no records: they are the parent's
    return finish("SQLAllocHandle", parent, rc, kind_name(type));
}

// Does without finish, so no records are read from a handle just freed. The handle is null
// afterwards whatever the return code, and a second call returns SQL_SUCCESS at once.
SQLRETURN free(Handle& h) {
    if (!h.valid()) return SQL_SUCCESS;
    h.diagnostics.clear();
    SQLRETURN rc = SQLFreeHandle(h.type, h.h);
    h.last = rc;
    trace("SQLFreeHandle", h, rc);
    if (h.type == SQL_HANDLE_ENV) remove_driver_logs();
    h.h = SQL_NULL_HANDLE;
    return rc;
}

// The value itself travels in the pointer argument, so this suits integer attributes only, not
// those that take a string.
SQLRETURN set_connect_attr(Handle& dbc, SQLINTEGER attribute, SQLULEN value) {
    if (begin(dbc) != SQL_SUCCESS) return SQL_INVALID_HANDLE;
    return finish("SQLSetConnectAttrW", dbc,
                  SQLSetConnectAttrW(dbc.h, attribute, reinterpret_cast<SQLPOINTER>(value), SQL_IS_UINTEGER),
                  "attribute " + std::to_string(attribute) + " = " + std::to_string(value));
}

SQLRETURN set_stmt_attr(Handle& st, SQLINTEGER attribute, SQLULEN value) {
    if (begin(st) != SQL_SUCCESS) return SQL_INVALID_HANDLE;
    return finish("SQLSetStmtAttrW", st,
                  SQLSetStmtAttrW(st.h, attribute, reinterpret_cast<SQLPOINTER>(value), SQL_IS_UINTEGER),
                  "attribute " + std::to_string(attribute) + " = " + std::to_string(value));
}

// For attributes whose value is an address, such as a place the driver writes to at each fetch;
// what it points to must live as long as the driver uses it. The trace names the attribute only.
SQLRETURN set_stmt_attr_pointer(Handle& st, SQLINTEGER attribute, SQLPOINTER value) {
    if (begin(st) != SQL_SUCCESS) return SQL_INVALID_HANDLE;
    return finish("SQLSetStmtAttrW", st, SQLSetStmtAttrW(st.h, attribute, value, SQL_IS_POINTER),
                  "attribute " + std::to_string(attribute));
}

SQLRETURN driver_connect(Handle& dbc, std::u16string& text, SQLWCHAR* out, SQLSMALLINT capacity,
                         SQLSMALLINT* produced) {
    if (begin(dbc) != SQL_SUCCESS) return SQL_INVALID_HANDLE;
    SQLRETURN rc;
    {
        std::lock_guard<std::mutex> one_at_a_time(connecting());
        // The look before and the look after must both lie within the lock, or a connection made
        // by another thread would count as gained here.
        const std::set<int> before = connected_sockets();
        rc = SQLDriverConnectW(dbc.h, nullptr, reinterpret_cast<SQLWCHAR*>(text.data()),
                               static_cast<SQLSMALLINT>(text.size()), out, capacity, produced, SQL_DRIVER_NOPROMPT);
        // the connection's socket: the one connected socket the call made
        std::vector<int> gained;
        if (succeeded(rc))
            for (int fd : connected_sockets())
                if (!before.count(fd)) gained.push_back(fd);
        // With {5} before and {5, 9} after, the socket is 9. If 10 appeared as well it cannot be
        // told which is the driver's, and -1 makes watch() leave the connection alone. The number
        // is only noted: the driver owns and closes the socket.
        dbc.socket = gained.size() == 1 ? gained[0] : -1;
    }
    return finish("SQLDriverConnectW", dbc, rc);
}

SQLRETURN disconnect(Handle& dbc) {
    if (begin(dbc) != SQL_SUCCESS) return SQL_INVALID_HANDLE;
    const SQLRETURN rc = finish("SQLDisconnect", dbc, SQLDisconnect(dbc.h));
    // The system may give the closed number to another file or socket, so neither it nor the watch
    // built on it may be kept.
    dbc.socket = -1;
    dbc.watched.reset();
    remove_driver_logs();
    return rc;
}

// For items that are strings, capacity and length count bytes, not characters.
SQLRETURN get_info(Handle& dbc, SQLUSMALLINT item, SQLPOINTER value, SQLSMALLINT capacity, SQLSMALLINT* length) {
    if (begin(dbc) != SQL_SUCCESS) return SQL_INVALID_HANDLE;
    return finish("SQLGetInfoW", dbc, SQLGetInfoW(dbc.h, item, value, capacity, length),
                  "item " + std::to_string(item));
}

// Works on whichever handle it gets, by its type. A watched commit has no statement to cancel, so
// it is ended by the shutdown alone.
SQLRETURN end_tran(Handle& h, SQLSMALLINT completion) {
    if (begin(h) != SQL_SUCCESS) return SQL_INVALID_HANDLE;
    SQLRETURN rc = SQL_SUCCESS;
    if (!watched_call(h, rc, [&] { return SQLEndTran(h.type, h.h, completion); })) {
        // Only traced: finish would collect the driver's records too, and they would stand beside
        // the timeout's HYT00.
        trace("SQLEndTran", h, rc);
        return rc;
    }
    return finish("SQLEndTran", h, rc, completion == SQL_COMMIT ? "commit" : "roll back");
}

SQLRETURN exec_direct(Handle& st, const std::string& sql) {
    // The converted text is a local that outlives the call, which is all a direct execution needs.
    std::u16string w = utf8_to_utf16(sql);
    return exec_direct(st, w);
}

SQLRETURN exec_direct(Handle& st, std::u16string& sql) {
    if (begin(st) != SQL_SUCCESS) return SQL_INVALID_HANDLE;
    SQLRETURN rc = SQL_SUCCESS;
    if (!watched_call(st, rc, [&] {
            // The length counts UTF-16 units, not bytes or the UTF-8 length the caller may have
            // started from.
            return SQLExecDirectW(st.h, reinterpret_cast<SQLWCHAR*>(sql.data()), static_cast<SQLINTEGER>(sql.size()));
        })) {
        trace("SQLExecDirectW", st, rc);
        return rc;
    }
    // The statement is converted back to UTF-8 only when it will be traced, which spares long
    // statements a needless copy.
    return finish("SQLExecDirectW", st, rc, tracing() ? utf16_to_utf8(sql.data(), sql.size()) : std::string());
}

SQLRETURN bind_text_parameter(Handle& st, SQLUSMALLINT number, std::u16string& value, SQLLEN& length) {
    if (begin(st) != SQL_SUCCESS) return SQL_INVALID_HANDLE;
    // The length is in bytes and the column size in units: "abc" gives 6 and 3, an empty text 0
    // and 1. The driver keeps the addresses of both, so value must not be resized before the
    // execution, as that may move its characters.
    length = static_cast<SQLLEN>(value.size() * sizeof(SQLWCHAR));
    return finish("SQLBindParameter", st,
                  SQLBindParameter(st.h, number, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR,
                                   std::max<SQLULEN>(1, value.size()), 0, value.data(), length, &length));
}

// A count of 0 means that the statement gives no result set.
SQLRETURN num_result_cols(Handle& st, SQLSMALLINT* count) {
    if (begin(st) != SQL_SUCCESS) return SQL_INVALID_HANDLE;
    return finish("SQLNumResultCols", st, SQLNumResultCols(st.h, count));
}

// Drivers may report -1 when the number of rows is not known, as is common for a query.
SQLRETURN row_count(Handle& st, SQLLEN* rows) {
    if (begin(st) != SQL_SUCCESS) return SQL_INVALID_HANDLE;
    return finish("SQLRowCount", st, SQLRowCount(st.h, rows));
}

// Columns count from 1, and capacity is in characters. The length reported is that of the whole
// name, so for a cut name it exceeds what the buffer holds.
SQLRETURN describe_col(Handle& st, SQLUSMALLINT column, SQLWCHAR* name, SQLSMALLINT capacity, SQLSMALLINT* length,
                       SQLSMALLINT* type, SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
    if (begin(st) != SQL_SUCCESS) return SQL_INVALID_HANDLE;
    return finish("SQLDescribeColW", st,
                  SQLDescribeColW(st.h, column, name, capacity, length, type, size, digits, nullable),
                  "column " + std::to_string(column));
}

// The driver writes to buffer and indicator at later fetches, so both must stay in place until the
// column is unbound or the statement freed. The size is in bytes.
SQLRETURN bind_col(Handle& st, SQLUSMALLINT column, SQLSMALLINT c_type, SQLPOINTER buffer, SQLLEN size,
                   SQLLEN* indicator) {
    if (begin(st) != SQL_SUCCESS) return SQL_INVALID_HANDLE;
    return finish("SQLBindCol", st, SQLBindCol(st.h, column, c_type, buffer, size, indicator),
                  "column " + std::to_string(column) + " as type " + std::to_string(c_type));
}

SQLRETURN fetch(Handle& st) {
    if (begin(st) != SQL_SUCCESS) return SQL_INVALID_HANDLE;
    SQLRETURN rc = SQL_SUCCESS;
    if (!watched_call(st, rc, [&] { return SQLFetch(st.h); })) {
        trace("SQLFetch", st, rc);
        return rc;
    }
    // The early return below skips finish, so the code is stored here. The end of the rows,
    // SQL_NO_DATA, does go through finish and is traced.
    st.last = rc;
    if (rc == SQL_SUCCESS) return rc;  // a fetch that gives its row(s) is not traced: one line a row is noise
    return finish("SQLFetch", st, rc);
}

// The handle in st stays as it is, so SQL_DROP, which frees the handle itself, is a matter for
// free().
SQLRETURN free_stmt(Handle& st, SQLUSMALLINT option) {
    if (begin(st) != SQL_SUCCESS) return SQL_INVALID_HANDLE;
    return finish("SQLFreeStmt", st, SQLFreeStmt(st.h, option), "option " + std::to_string(option));
}

}  // namespace host::db::odbc

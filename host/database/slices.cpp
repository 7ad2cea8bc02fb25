// A large table's rows read over several connections at once. Each connection reads
// a range of the table's blocks, unsorted, in a snapshot the first one exports and
// the others take, so that together they read the rows one query would. The rows'
// values are kept column by column, with the values of the order's keys; the keys'
// distinct values are ranked as the host orders them and the rows are put in order by
// a stable counting sort on each key, last key first, so that rows with equal keys
// stay in their blocks' order: the order of "order by keys, ctid". The rows in order
// go straight into the table's decoded blocks, no file between.
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "host/database/engine_parts.h"
#include "host/database/text.h"
#include "host/text.h"
#include "host/threads/workers.h"
#include "host/transcoders.h"
#include "missing.h"

namespace host::db::parts {

namespace {

// At most this many connections read a table; each reads at least kSliceBlocks of
// its blocks (of usually 8 KiB).
constexpr int kMostSlices = 8;
constexpr int64_t kSliceBlocks = 256;

std::atomic<int> g_last_connections{1};

// A key's value as bytes that are equal exactly when the host's BY processing holds
// the values equal (DataSet::compare in host/dataset/dataset.cpp): a missing number
// (null, not-a-number or infinite, all written as missing) is empty; else a tag
// byte, then a text's UTF-8 without its trailing blanks (a null text is the empty
// one) or a number's bits, zero made one.
void text_image(std::u16string_view units, std::string& image) {
    image = 't';
    append_utf8(units.data(), units.size(), image);
    while (image.size() > 1 && image.back() == ' ') image.pop_back();
}

void number_image(double v, std::string& image) {
    if (v == 0) v = 0;
    if (!std::isfinite(v)) {
        image.clear();
        return;
    }
    char bytes[sizeof v];
    std::memcpy(bytes, &v, sizeof v);
    image = 'n';
    image.append(bytes, sizeof bytes);
}

double image_number(const std::string& image) {
    double v = 0;
    std::memcpy(&v, image.data() + 1, sizeof v);
    return v;
}

// Whether a comes before b in ascending order, as the host compares them: missing
// numbers first, then numbers; texts blank-padded, byte by byte (the order of their
// UTF-8 bytes is that of their code points).
bool ascending_before(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return a.empty() && !b.empty();
    if (a[0] == 'n') return image_number(a) < image_number(b);
    const size_t n = std::max(a.size(), b.size());
    for (size_t i = 1; i < n; ++i) {
        const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : ' ');
        const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : ' ');
        if (x != y) return x < y;
    }
    return false;
}

// One key's distinct values met by one slice, numbered as met.
struct KeyValues {
    std::unordered_map<std::string, uint32_t> ids;
    std::vector<const std::string*> values;

    uint32_t id(const std::string& image) {
        auto it = ids.find(image);
        if (it != ids.end()) return it->second;
        it = ids.emplace(image, static_cast<uint32_t>(values.size())).first;
        values.push_back(&it->first);
        return it->second;
    }
};

// The values of a slice's rows, column by column: a number column's numbers, a text
// column's texts one after another with where each ends; nothing is allocated a row.
struct Values {
    std::vector<std::vector<double>> numbers;  // of each column (empty for a text column)
    std::vector<std::string> texts;            // of each column (empty for a number column)
    std::vector<std::vector<uint64_t>> ends;
    size_t rows = 0;

    explicit Values(size_t columns = 0) : numbers(columns), texts(columns), ends(columns) {}
    std::string_view text(size_t column, size_t row) const {
        const uint64_t from = row == 0 ? 0 : ends[column][row - 1];
        return std::string_view(texts[column]).substr(from, ends[column][row] - from);
    }
};

struct Slice {
    Connection conn;
    std::string query;
    Values values;
    bool foreign = false;  // a text tells of another encoding than the session's
    std::vector<KeyValues> keys;
    std::vector<std::vector<uint32_t>> ids;  // per key, the id of each row's value
    Unusable unusable;                       // per column
    bool reread = false;                     // a value is to be read on one connection
    std::string err;
    bool good = false;
};

// What a slice fetches: one cell for the rows of each of the table's blocks, in their
// order, the driver's cost being much more a row and a cell than a byte. Each row is
// a line: first the numbers, each as the server's text of it (the shortest that reads
// back to the same double) or "." for a null, joined by commas and read here (exactly,
// as the driver would read each); then each text (a null the empty one, as the host
// holds it) after a ';' and its length in characters with a ':'. Without texts the
// cell is fetched as bytes, with them as UTF-16 and each text converted on its own.
struct SliceColumns {
    FetchColumn fetch;
    std::string select, grouped;  // what comes before the table and after its rows' range
    std::vector<size_t> place;    // of each column: its place among the numbers or among the texts
    size_t numbers = 0, texts = 0;
};

// The longest text the server gives of a double ("-2.2250738585072014e-308").
constexpr size_t kNumberChars = 24;
// The longest length of a text as the cell gives it, with its ';' and ':'.
constexpr size_t kLengthChars = 12;
// The most rows a block of 8 KiB holds.
constexpr size_t kBlockRowsAtMost = 291;
// The blocks' cells the driver's cursor fetches at a time: a few hundred kilobytes
// of rows, some megabytes at most.
constexpr int kFetchBlocks = 64;

SliceColumns slice_columns(const SliceSource& source) {
    SliceColumns out;
    std::string numbers, texts;
    size_t chars = 0;
    for (size_t j = 0; j < source.columns.size(); ++j) {
        if (source.columns[j].kind == Kind::Text) {
            out.place.push_back(out.texts++);
            const std::string value = "coalesce((" + source.expressions[j] + "), '')";
            texts += " || ';' || pg_catalog.length(" + value + ")::pg_catalog.text || ':' || " + value;
            // a character of UTF-16 is one unit or two
            chars += 2 * static_cast<size_t>(source.columns[j].length) + kLengthChars;
        } else {
            out.place.push_back(out.numbers++);
            numbers += (numbers.empty() ? "" : " || ',' || ") + std::string("coalesce((") + source.expressions[j] +
                       ")::pg_catalog.text, '.')";
            chars += kNumberChars + 1;
        }
    }
    const std::string line = (numbers.empty() ? std::string("''") : numbers) + texts + " || pg_catalog.chr(10)";
    out.select = "select pg_catalog.string_agg(" + line + ", '' order by ctid)";
    const std::string block = "(ctid::pg_catalog.text::pg_catalog.point)[0]";
    out.grouped = " group by " + block + " order by " + block;
    out.fetch = {"(rows)", Kind::Text, static_cast<int>(kBlockRowsAtMost * (chars + 1)), out.texts == 0};
    out.fetch.raw_units = out.texts > 0;
    return out;
}

// A number's text as the server gives it, read: null (".") as missing, not-a-number
// and the infinities as themselves; false when the text is none of these nor a
// finite number in plain or exponent form.
bool server_number(std::string_view text, double& v) {
    if (text == ".") {
        v = qm_abi::missing_value();
        return true;
    }
    if (text == "NaN") {
        v = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (text == "Infinity" || text == "-Infinity") {
        v = text[0] == '-' ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    return r.ec == std::errc() && r.ptr == text.data() + text.size() && std::isfinite(v);
}

// Cuts the texts of a row's line (from its first ';', at `at`) into their UTF-16 units,
// at the line's end then; false when the line is not as the query makes it.
bool cut_texts(std::u16string_view cell, size_t& at, std::vector<std::u16string_view>& texts) {
    for (std::u16string_view& t : texts) {
        if (at >= cell.size() || cell[at] != u';') return false;
        size_t chars = 0, digits = 0;
        for (++at; at < cell.size() && cell[at] >= u'0' && cell[at] <= u'9' && digits < 10; ++at, ++digits)
            chars = chars * 10 + static_cast<size_t>(cell[at] - u'0');
        if (digits == 0 || at >= cell.size() || cell[at] != u':') return false;
        const size_t from = ++at;
        for (size_t c = 0; c < chars; ++c) {
            if (at >= cell.size()) return false;
            // a surrogate pair is one character
            const bool pair = cell[at] >= 0xD800 && cell[at] <= 0xDBFF && at + 1 < cell.size() &&
                              cell[at + 1] >= 0xDC00 && cell[at + 1] <= 0xDFFF;
            at += pair ? 2 : 1;
        }
        t = cell.substr(from, at - from);
    }
    return at < cell.size() && cell[at] == u'\n';
}

// Reads one slice; runs on a thread of its own and touches nothing but the slice.
void read_slice(Slice& s, const SliceSource& source, const SliceColumns& sc, const std::vector<ds::Variable>& vars) {
    try {
        Statement st(s.conn);
        const int encoding = session_encoding();
        std::string image, numbers_text, text;
        RawCells raw;
        // the numbers of the row: where each one's text starts and ends
        std::vector<std::pair<size_t, size_t>> fields(sc.numbers);
        std::vector<std::u16string_view> texts(sc.texts);
        s.values = Values(vars.size());
        s.keys.resize(source.order.size());
        s.ids.resize(source.order.size());
        s.unusable = Unusable(vars.size());
        const std::string what = "member " + source.member;
        const std::vector<FetchColumn> fetch{sc.fetch};
        // one row's line, from `at` (at its end then): its values kept, its keys' ids
        auto line = [&](std::string_view bytes, std::u16string_view cell, size_t& at) {
            std::string_view numbers;
            if (sc.texts == 0) {
                const size_t end = bytes.find('\n', at);
                if (end == std::string_view::npos) {
                    s.err = "the values of a row of member " + source.member + " cannot be read";
                    return false;
                }
                numbers = bytes.substr(at, end - at);
                at = end;
            } else {
                const size_t end = std::min(cell.find(u';', at), cell.size());
                numbers_text.resize(end - at);
                for (size_t i = at; i < end; ++i)
                    numbers_text[i - at] = cell[i] < 0x80 ? static_cast<char>(cell[i]) : '?';
                numbers = numbers_text;
                at = end;
                if (!cut_texts(cell, at, texts)) {
                    s.err = "the values of a row of member " + source.member + " cannot be read";
                    return false;
                }
            }
            if (sc.numbers > 0) {
                // the numbers' texts, split at the commas
                size_t from = 0;
                for (size_t n = 0; n < sc.numbers; ++n) {
                    size_t to = numbers.find(',', from);
                    if (to == std::string_view::npos) to = numbers.size();
                    fields[n] = {from, to};
                    from = to + 1;
                }
                if (from != numbers.size() + 1) {
                    s.err = "the numbers of a row of member " + source.member + " cannot be read";
                    return false;
                }
            }
            for (size_t j = 0; j < vars.size(); ++j) {
                if (!vars[j].numeric) {
                    const std::u16string_view units = texts[sc.place[j]];
                    bool substituted = false;
                    text = utf16_to_session(units.data(), units.size(), encoding, &substituted);
                    // a value too long, or a key's that lost a character: read again
                    // on one connection, which names the value or the row
                    if (text.size() > static_cast<size_t>(vars[j].length) || (substituted && source.columns[j].key)) {
                        s.reread = true;
                        return false;
                    }
                    if (substituted) ++s.unusable.texts[j];
                    if (!s.foreign && ds::foreign_text_kind(text) != 0) s.foreign = true;
                    s.values.texts[j] += text;
                    s.values.ends[j].push_back(s.values.texts[j].size());
                    continue;
                }
                const auto [from, to] = fields[sc.place[j]];
                const std::string_view value = from < to ? numbers.substr(from, to - from) : std::string_view();
                double v = 0;
                if (value.size() > kNumberChars || !server_number(value, v)) {
                    s.err = "a value of column " + vars[j].name + " of member " + source.member +
                            " is not a number the host reads";
                    return false;
                }
                if (!std::isfinite(v) && !qm_abi::is_missing(v)) ++s.unusable.numbers[j];
                // what the host keeps: a value not finite is missing
                s.values.numbers[j].push_back(std::isfinite(v) ? v : qm_abi::missing_value());
            }
            ++s.values.rows;
            for (size_t k = 0; k < source.order.size(); ++k) {
                const size_t j = source.order[k].column;
                if (!vars[j].numeric)
                    text_image(texts[sc.place[j]], image);
                else
                    number_image(s.values.numbers[j].back(), image);
                s.ids[k].push_back(s.keys[k].id(image));
            }
            return true;
        };
        s.good = cursor_rows(
            st, s.query, kFetchBlocks, fetch, what,
            [&](const std::vector<Cell>&) {
                const std::string_view bytes = raw.null[0] ? std::string_view() : raw.ascii[0];
                const std::u16string_view cell = raw.null[0] ? std::u16string_view() : raw.text[0];
                const size_t size = sc.texts == 0 ? bytes.size() : cell.size();
                for (size_t at = 0; at < size; ++at) {
                    if (!line(bytes, cell, at)) return false;
                }
                return true;
            },
            s.err, &raw);

        // a row longer than its cell holds: a value longer than its variable, which the
        // read on one connection names
        if (!s.good && s.err == long_value_message(sc.fetch, what)) {
            s.err.clear();
            s.reread = true;
        }
        s.good = s.good && s.err.empty() && !s.reread;
    } catch (const std::exception& e) {
        s.err = "reading member " + source.member + " failed: " + e.what();
        s.good = false;
    }
}

// What the table is: its blocks, when it is a plain lasting table without inheritance
// children (whose rows a range of the parent's blocks would also take) of a UTF-8
// server.
bool table_blocks(Library& l, const SliceSource& source, int64_t& blocks) {
    Statement st(l.conn);
    std::string why;
    const std::string q =
        "select pg_catalog.pg_relation_size(c.oid) / pg_catalog.current_setting('block_size')::int8"
        " from pg_catalog.pg_class c join pg_catalog.pg_namespace n on n.oid = c.relnamespace"
        " where n.nspname = " +
        sql_literal(source.schema) + " and c.relname = " + sql_literal(source.table) +
        " and c.relkind = 'r' and not c.relhassubclass and c.relpersistence <> 't'"
        " and pg_catalog.current_setting('server_encoding') = 'UTF8'";
    if (!st.exec(q, why)) return false;
    SQLBIGINT n = 0;
    SQLLEN ind = 0;
    odbc::bind_col(st.h, 1, SQL_C_SBIGINT, &n, 0, &ind);
    if (odbc::fetch(st.h) != SQL_SUCCESS || ind < 0) return false;
    blocks = n;
    return true;
}

std::string block_tid(int64_t block) { return "'(" + std::to_string(block) + ",0)'::pg_catalog.tid"; }

// Opens the slices' connections, at once, and puts them all in one snapshot; false
// when that cannot be had.
bool share_snapshot(Library& l, std::vector<std::unique_ptr<Slice>>& slices) {
    std::vector<char> open(slices.size(), 0);
    {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < slices.size(); ++i)
            threads.emplace_back([&, i] {
                try {
                    // the export and the import are each the first statement of a
                    // transaction: the driver sets a savepoint before every later one
                    Connection& c = slices[i]->conn;
                    std::string why;
                    open[i] =
                        open_reading_connection(l, c, why, kFetchBlocks) &&
                        odbc::succeeded(odbc::set_connect_attr(c.dbc, SQL_ATTR_TXN_ISOLATION, SQL_TXN_REPEATABLE_READ));
                } catch (const std::exception&) {}
            });
        for (std::thread& t : threads) t.join();
    }
    if (std::find(open.begin(), open.end(), 0) != open.end()) return false;
    std::string why, snapshot;
    {
        Statement st(slices[0]->conn);
        if (!st.exec("select pg_catalog.pg_export_snapshot()", why)) return false;
        char text[128];
        SQLLEN ind = 0;
        odbc::bind_col(st.h, 1, SQL_C_CHAR, text, sizeof text, &ind);
        if (odbc::fetch(st.h) != SQL_SUCCESS || ind <= 0 || static_cast<size_t>(ind) >= sizeof text) return false;
        snapshot.assign(text, static_cast<size_t>(ind));
    }
    // then, on each connection at once, what begins every read: read only (as the
    // transactions have been from their start, the connections being new), the limits
    // set local; numbers as text in the shortest form that reads back to the same
    // double (the servers before 12: enough digits for that); the rows in their
    // blocks' order
    std::vector<char> ready(slices.size(), 0);
    {
        std::vector<std::thread> threads;
        auto begin = [&](size_t i) {
            try {
                Connection& c = slices[i]->conn;
                std::string e;
                ready[i] = (i == 0 || c.run("set transaction snapshot " + sql_literal(snapshot), e)) &&
                           c.start_read(e) && c.run("set local extra_float_digits = 3", e) && in_block_order(c, e);
            } catch (const std::exception&) {}
        };
        try {
            for (size_t i = 1; i < slices.size(); ++i) threads.emplace_back(begin, i);
        } catch (const std::exception&) {
            // the slices no thread took are begun here
        }
        for (size_t i = threads.size() + 1; i < slices.size(); ++i) begin(i);
        begin(0);
        for (std::thread& t : threads) t.join();
    }
    return std::find(ready.begin(), ready.end(), 0) == ready.end();
}

// How many slices read the table: none (0) when it is read on the library's
// connection. A read traced under the debug word "zodbc" is not sliced: the trace
// writes every call of every connection to the log, and from several connections at
// once their lines would interleave in an order that changes from run to run, where
// one connection's trace reads as its calls were made. Nor is a read of a library
// whose DBCONINIT= ran: the slices' connections would not have run it.
int slice_count(Library& l, const SliceSource& source, int64_t& blocks) {
    const int most = std::min(kMostSlices, threads::thread_count());
    if (most < 2 || !l.coninit.empty() || odbc::tracing() || !table_blocks(l, source, blocks)) return 0;
    const int count = static_cast<int>(std::min<int64_t>(most, blocks / kSliceBlocks));
    return count < 2 ? 0 : count;
}

// Ends the slices' transactions and closes their connections, each on a thread of
// its own, while the rows are put in order; all are closed and joined at the latest
// when the object goes. start() may be called again: it begins with the first slice
// it has not yet handled, counted by the threads it made. A thread that cannot be
// made has its connection closed at once and an empty thread put in its place, so
// that the count still tells which slices are handled.
struct Closing {
    std::vector<std::unique_ptr<Slice>>& slices;
    std::vector<std::thread> threads;
    void start() {
        for (size_t i = threads.size(); i < slices.size(); ++i) {
            Connection* c = &slices[i]->conn;
            auto close = [c] { c->close(); };
            try {
                threads.emplace_back(close);
            } catch (const std::exception&) {
                close();
                threads.emplace_back([] {});
            }
        }
    }
    ~Closing() {
        start();
        for (std::thread& t : threads) t.join();
    }
};

// The slices' queries: ranges of blocks, the first from the table's start and the
// last to its end, however it grew.
void make_queries(const SliceSource& source, const SliceColumns& columns, int64_t blocks,
                  std::vector<std::unique_ptr<Slice>>& slices) {
    const std::string from = " from " + sql_name(source.schema) + "." + sql_name(source.table) + " where " +
                             (source.condition.empty() ? std::string() : "(" + source.condition + ") and ");
    const auto count = static_cast<int64_t>(slices.size());
    for (int64_t i = 0; i < count; ++i) {
        std::string range;
        if (i > 0) range = "ctid >= " + block_tid(blocks * i / count);
        if (i + 1 < count)
            range += (range.empty() ? "" : " and ") + std::string("ctid < ") + block_tid(blocks * (i + 1) / count);
        slices[static_cast<size_t>(i)]->query = columns.select + from + range + columns.grouped;
    }
}

// Reads every slice, each on a thread of its own (the first on this one); false with
// err naming the first that failed.
bool read_slices(const SliceSource& source, const SliceColumns& columns, const std::vector<ds::Variable>& vars,
                 std::vector<std::unique_ptr<Slice>>& slices, std::string& err) {
    {
        std::vector<std::thread> threads;
        for (size_t i = 1; i < slices.size(); ++i)
            threads.emplace_back([&, i] { read_slice(*slices[i], source, columns, vars); });
        read_slice(*slices[0], source, columns, vars);
        for (std::thread& t : threads) t.join();
    }
    for (auto& s : slices)
        if (!s->good) {
            err = s->err;
            return false;
        }
    return true;
}

// The numbers of the rows (counted through the slices in their order) in the order of
// the keys: a stable counting sort on each key, the last first, on the ranks of its
// distinct values as the host orders them.
std::vector<uint32_t> rows_in_order(const SliceSource& source, const std::vector<std::unique_ptr<Slice>>& slices,
                                    size_t rows) {
    std::vector<uint32_t> order(rows);
    for (size_t r = 0; r < rows; ++r) order[r] = static_cast<uint32_t>(r);
    std::vector<uint32_t> rank(rows), sorted(rows);
    for (size_t k = source.order.size(); k-- > 0;) {
        // the distinct values of all slices, ranked
        std::unordered_map<std::string, uint32_t> all;
        std::vector<const std::string*> values;
        for (auto& s : slices)
            for (const std::string* v : s->keys[k].values)
                if (all.emplace(*v, 0).second) values.push_back(v);
        const bool descending = source.order[k].descending;
        std::sort(values.begin(), values.end(), [&](const std::string* a, const std::string* b) {
            return descending ? ascending_before(*b, *a) : ascending_before(*a, *b);
        });
        for (size_t i = 0; i < values.size(); ++i) all[*values[i]] = static_cast<uint32_t>(i);
        size_t r = 0;
        for (auto& s : slices) {
            std::vector<uint32_t> of_id(s->keys[k].values.size());
            for (size_t i = 0; i < of_id.size(); ++i) of_id[i] = all[*s->keys[k].values[i]];
            for (uint32_t id : s->ids[k]) rank[r++] = of_id[id];
        }
        std::vector<size_t> start(values.size() + 1, 0);
        for (uint32_t x : order) ++start[rank[x] + 1];
        for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
        for (uint32_t x : order) sorted[start[rank[x]]++] = x;
        order.swap(sorted);
    }
    return order;
}

// Where row x (counted through the slices in their order) is: its slice and its row
// there.
struct RowPlaces {
    std::vector<size_t> first;  // the number of each slice's first row
    explicit RowPlaces(const std::vector<std::unique_ptr<Slice>>& slices) {
        size_t n = 0;
        for (auto& s : slices) {
            first.push_back(n);
            n += s->values.rows;
        }
    }
    std::pair<size_t, size_t> of(uint32_t x) const {
        size_t i = first.size() - 1;
        while (first[i] > x) --i;
        return {i, x - first[i]};
    }
};

// Puts the slices' rows, in the order given, into the table's blocks as a data set
// file's rows are decoded (Table::decode_block): texts without their trailing blanks,
// a row of the value before it continuing its run.
void fill_table(const std::vector<std::unique_ptr<Slice>>& slices, const std::vector<uint32_t>& order,
                const std::vector<ds::Variable>& vars, ds::Table& table) {
    const RowPlaces places(slices);
    const auto rows = static_cast<int64_t>(order.size());
    table.variables = vars;
    table.rows = rows;
    table.held_blocks.resize(static_cast<size_t>((rows + ds::Table::kBlockRows - 1) / ds::Table::kBlockRows));
    auto fill = [&](size_t block) {
        ds::Table::Block& b = table.held_blocks[block];
        b.first = static_cast<int64_t>(block) * ds::Table::kBlockRows;
        b.count = std::min(ds::Table::kBlockRows, rows - b.first);
        b.columns.resize(vars.size());
        for (size_t j = 0; j < vars.size(); ++j)
            if (vars[j].numeric) b.columns[j].numbers.resize(static_cast<size_t>(b.count));
        for (int64_t r = 0; r < b.count; ++r) {
            const auto [i, x] = places.of(order[static_cast<size_t>(b.first + r)]);
            const Values& values = slices[i]->values;
            for (size_t j = 0; j < vars.size(); ++j) {
                ds::Column& c = b.columns[j];
                if (vars[j].numeric) {
                    c.numbers[static_cast<size_t>(r)] = values.numbers[j][x];
                    continue;
                }
                std::string_view value = values.text(j, x);
                while (!value.empty() && value.back() == ' ') value.remove_suffix(1);
                if (!c.runs.empty() && c.run_value(c.runs.size() - 1) == value) continue;
                c.runs.push_back({r, c.text.size(), value.size()});
                c.text.append(value);
            }
        }
    };
    const size_t blocks = table.held_blocks.size();
    const size_t threads = std::min<size_t>(slices.size(), blocks);
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t block; (block = next.fetch_add(1)) < blocks;) fill(block);
    };
    std::vector<std::thread> helpers;
    try {
        for (size_t t = 1; t < threads; ++t) helpers.emplace_back(work);
    } catch (const std::exception&) {
        // the blocks no helper takes are filled here
    }
    work();
    for (std::thread& t : helpers) t.join();
}

// Writes the slices' rows to the file in the order given, as the data set file of the
// read (the table is then read back from it, its texts looked at as a file's are).
bool write_in_order(const std::vector<std::unique_ptr<Slice>>& slices, const std::vector<uint32_t>& order,
                    DataSetFile& file) {
    const RowPlaces places(slices);
    const std::vector<ds::Variable>& vars = file.variables();
    std::vector<Cell> cells(vars.size());
    for (const uint32_t row : order) {
        const auto [i, x] = places.of(row);
        const Values& values = slices[i]->values;
        for (size_t j = 0; j < vars.size(); ++j) {
            if (vars[j].numeric)
                cells[j].number = values.numbers[j][x];
            else
                cells[j].text.assign(values.text(j, x));
        }
        if (!file.row(cells)) return false;
    }
    return true;
}

}  // namespace

bool in_block_order(Connection& c, std::string& err) {
    // no index or bitmap scan (an index the condition can use gives its own order), no
    // parallel workers, no scan that starts where another one is
    static const char* const kSettings[] = {
        "set local enable_indexscan = off", "set local enable_indexonlyscan = off", "set local enable_bitmapscan = off",
        "set local max_parallel_workers_per_gather = 0", "set local synchronize_seqscans = off"};
    for (const char* setting : kSettings)
        if (!c.run(setting, err)) return false;
    return true;
}

SliceRead read_in_slices(Library& l, const SliceSource& source, const std::vector<ds::Variable>& vars, ds::Table& table,
                         const ThroughFile& through_file, Unusable& unusable, std::string& err) {
    g_last_connections = 1;
    int64_t blocks = 0;
    const int count = slice_count(l, source, blocks);
    if (count == 0) return SliceRead::NotTaken;
    std::vector<std::unique_ptr<Slice>> slices;
    for (int i = 0; i < count; ++i) slices.push_back(std::make_unique<Slice>());
    Closing closing{slices, {}};
    if (!share_snapshot(l, slices)) return SliceRead::NotTaken;

    const SliceColumns columns = slice_columns(source);
    make_queries(source, columns, blocks, slices);
    const bool read = read_slices(source, columns, vars, slices, err);
    closing.start();
    for (auto& s : slices)
        if (s->reread) return SliceRead::NotTaken;
    if (!read) return SliceRead::Failed;
    size_t rows = 0;
    bool foreign = false;
    for (auto& s : slices) {
        rows += s->values.rows;
        foreign = foreign || s->foreign;
    }
    if (rows > UINT32_MAX) {
        err = "reading member " + source.member + " failed: it has more than " + std::to_string(UINT32_MAX) + " rows";
        return SliceRead::Failed;
    }
    const std::vector<uint32_t> order = rows_in_order(source, slices, rows);
    for (auto& s : slices) unusable.add(s->unusable);
    g_last_connections = count;
    // a text that tells of another encoding is said with its place in the file, as a
    // file's is; no rows, as a file of none says
    if (foreign || rows == 0) {
        if (!through_file([&](DataSetFile& file, std::string& e) {
                if (write_in_order(slices, order, file)) return true;
                e = "a temporary file in the WORK folder cannot be written";
                return false;
            }))
            return SliceRead::Failed;
        return SliceRead::Done;
    }
    fill_table(slices, order, vars, table);
    return SliceRead::Done;
}

}  // namespace host::db::parts

namespace host::db {

int last_read_connections() { return parts::g_last_connections; }

}  // namespace host::db

// A large table's rows read over several connections at once. Each connection reads
// a range of the table's blocks, unsorted, in a snapshot the first one exports and
// the others take, so that together they read the rows one query would. The rows
// come as CSV lines, kept with the values of the order's keys; the keys' distinct
// values are ranked as the server orders them and the rows are put in order by a
// stable counting sort on each key, last key first, so that rows with equal keys
// stay in their blocks' order: the order of "order by keys, ctid".
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "host/database/engine_parts.h"
#include "host/dataset/workers.h"
#include "host/text.h"
#include "missing.h"

namespace host::db::parts {

namespace {

// At most this many connections read a table; each reads at least kSliceBlocks of
// its blocks (of usually 8 KiB).
constexpr int kMostSlices = 8;
constexpr int64_t kSliceBlocks = 256;

std::atomic<int> g_last_connections{1};

// A key's value as bytes that are equal exactly when the server holds the values
// equal: a null is empty; else a tag byte, then a text's UTF-8 (whose bytes order as
// its code points do, the order of collation "C" in a UTF-8 database) or a number's
// bits, zero and not-a-number each made one.
void text_image(std::u16string_view units, std::string& image) {
    image = 't';
    for (size_t i = 0; i < units.size(); ++i) {
        uint32_t c = units[i];
        if (c < 0x80) {
            image += static_cast<char>(c);
            continue;
        }
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(units[++i]) - 0xDC00);
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        if (c < 0x800) {
            image += static_cast<char>(0xC0 | (c >> 6));
        } else {
            if (c < 0x10000) {
                image += static_cast<char>(0xE0 | (c >> 12));
            } else {
                image += static_cast<char>(0xF0 | (c >> 18));
                image += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            }
            image += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        image += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void number_image(double v, std::string& image) {
    if (v == 0) v = 0;
    if (std::isnan(v)) v = std::numeric_limits<double>::quiet_NaN();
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

// Whether a comes before b in ascending order: nulls first, numbers as the server
// orders them (not-a-number after every other), texts by their bytes.
bool ascending_before(const std::string& a, const std::string& b) {
    if (a.empty() || b.empty()) return a.empty() && !b.empty();
    if (a[0] == 'n') {
        const double x = image_number(a), y = image_number(b);
        if (std::isnan(x) || std::isnan(y)) return !std::isnan(x) && std::isnan(y);
        return x < y;
    }
    return a.compare(1, std::string::npos, b, 1, std::string::npos) < 0;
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

// The rows of a slice as CSV lines, in pieces that never move once begun, asked of
// the system in huge pages where it has them: a slice fills many megabytes, and a
// fault for each small page of them costs more than the copy that touches it.
struct Lines {
    static constexpr size_t kPiece = size_t{4} << 20, kAlign = size_t{2} << 20;
    struct Free {
        void operator()(char* p) const { std::free(p); }
    };
    struct Piece {
        std::unique_ptr<char, Free> data;
        size_t used = 0, capacity = 0;
    };
    std::vector<Piece> pieces;
    std::vector<const char*> begins;
    std::vector<uint32_t> sizes;

    bool add(const std::string& line) {
        if (pieces.empty() || pieces.back().capacity - pieces.back().used < line.size()) {
            const size_t capacity = (std::max(kPiece, line.size()) + kAlign - 1) / kAlign * kAlign;
            Piece p;
            p.data.reset(static_cast<char*>(std::aligned_alloc(kAlign, capacity)));
            if (!p.data) return false;
#ifdef MADV_HUGEPAGE
            ::madvise(p.data.get(), capacity, MADV_HUGEPAGE);
#endif
            p.capacity = capacity;
            pieces.push_back(std::move(p));
        }
        Piece& p = pieces.back();
        begins.push_back(p.data.get() + p.used);
        sizes.push_back(static_cast<uint32_t>(line.size()));
        std::memcpy(p.data.get() + p.used, line.data(), line.size());
        p.used += line.size();
        return true;
    }
    size_t size() const { return begins.size(); }
    std::string_view operator[](size_t row) const { return std::string_view(begins[row], sizes[row]); }
};

struct Slice {
    Connection conn;
    std::string query;
    Lines lines;
    std::vector<KeyValues> keys;
    std::vector<std::vector<uint32_t>> ids;  // per key, the id of each row's value
    std::string err;
    bool good = false;
};

// What a slice fetches: the text columns each in a cell of its own, as the member's
// columns are, and all the numbers of a row in one cell after them, each as the
// server's text of it (the shortest that reads back to the same double) or "." for a
// null, joined by commas. Those texts are the cells of the row's CSV line as they
// come: the driver converts no number to a double and the line makes no text of one.
// A row of many numbers is much cheaper to fetch as one cell than as many.
struct SliceColumns {
    std::vector<FetchColumn> fetch;
    std::string select;
    std::vector<size_t> cell;  // of each column: its text cell, or its place among the numbers
    size_t numbers = 0;        // the number of numbers; their cell is the last
};

// The longest text the server gives of a double ("-2.2250738585072014e-308").
constexpr size_t kNumberChars = 24;

SliceColumns slice_columns(const SliceSource& source) {
    SliceColumns out;
    std::string numbers;
    out.select = "select ";
    for (size_t j = 0; j < source.columns.size(); ++j) {
        if (source.columns[j].kind == Kind::Text) {
            out.cell.push_back(out.fetch.size());
            out.select += (out.fetch.empty() ? "" : ", ") + source.expressions[j];
            out.fetch.push_back(source.columns[j]);
        } else {
            out.cell.push_back(out.numbers++);
            numbers += (numbers.empty() ? "" : " || ',' || ") + std::string("coalesce((") + source.expressions[j] +
                       ")::text, '.')";
        }
    }
    if (out.numbers > 0) {
        out.select += (out.fetch.empty() ? "" : ", ") + numbers;
        out.fetch.push_back({"(numbers)", Kind::Text, static_cast<int>(out.numbers * (kNumberChars + 1)), true});
    }
    return out;
}

// A number's text as the server gives it: the value, and whether the text is a cell
// the CSV line can take as it is (a finite number in plain or exponent form, which
// reads back to the same double). Null ("."), not-a-number, the infinities and minus
// zero are written from their value as the line writes any double; false when the
// text is none of these.
bool server_number(std::string_view text, double& v, bool& as_is) {
    as_is = false;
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
    if (r.ec != std::errc() || r.ptr != text.data() + text.size() || !std::isfinite(v)) return false;
    as_is = v != 0 || !std::signbit(v);
    return true;
}

// Reads one slice; runs on a thread of its own and touches nothing but the slice.
void read_slice(Slice& s, const SliceSource& source, const SliceColumns& sc, const std::vector<ds::Variable>& vars) {
    try {
        Statement st(s.conn);
        std::string why;
        if (!st.exec(s.query, why)) {
            s.err = "the query of member " + source.member + " failed: " + why;
            return;
        }
        ds::CsvWriter writer(vars);
        std::string line, image;
        RawCells raw;
        // the numbers of the row: where each one's text starts and ends in the cell
        std::vector<std::pair<size_t, size_t>> fields(sc.numbers);
        std::vector<double> key_number(vars.size());
        s.keys.resize(source.order.size());
        s.ids.resize(source.order.size());
        const size_t numbers_cell = sc.fetch.size() - 1;
        s.good = fetch_rows(
            st, sc.fetch, "member " + source.member,
            [&](const std::vector<Cell>& cells) {
                if (sc.numbers > 0) {
                    // the numbers' texts, split at the commas
                    const std::string_view all = raw.null[numbers_cell] ? std::string_view() : raw.ascii[numbers_cell];
                    size_t from = 0;
                    for (size_t n = 0; n < sc.numbers; ++n) {
                        size_t to = all.find(',', from);
                        if (to == std::string_view::npos) to = all.size();
                        fields[n] = {from, to};
                        from = to + 1;
                    }
                    if (from != all.size() + 1) {
                        s.err = "the numbers of a row of member " + source.member + " cannot be read";
                        return false;
                    }
                }
                line.clear();
                for (size_t j = 0; j < vars.size(); ++j) {
                    if (!vars[j].numeric) {
                        writer.text(line, j, cells[sc.cell[j]].text);
                        continue;
                    }
                    const auto [from, to] = fields[sc.cell[j]];
                    const std::string_view text =
                        from < to ? raw.ascii[numbers_cell].substr(from, to - from) : std::string_view();
                    double v = 0;
                    bool as_is = false;
                    if (text.size() > kNumberChars || !server_number(text, v, as_is)) {
                        s.err = "a value of column " + vars[j].name + " of member " + source.member +
                                " is not a number the host reads";
                        return false;
                    }
                    if (as_is)
                        writer.text(line, j, text);
                    else
                        writer.number(line, j, v);
                    key_number[j] = v;
                }
                writer.end_row(line);
                if (line.size() > UINT32_MAX) {
                    s.err = "a row of member " + source.member + " is too long";
                    return false;
                }
                if (!s.lines.add(line)) throw std::bad_alloc();
                for (size_t k = 0; k < source.order.size(); ++k) {
                    const size_t j = source.order[k].column;
                    if (!vars[j].numeric) {
                        const size_t c = sc.cell[j];
                        if (raw.null[c])
                            image.clear();
                        else
                            text_image(raw.text[c], image);
                    } else if (qm_abi::is_missing(key_number[j])) {
                        image.clear();
                    } else {
                        number_image(key_number[j], image);
                    }
                    s.ids[k].push_back(s.keys[k].id(image));
                }
                return true;
            },
            s.err, &raw);
        s.good = s.good && s.err.empty();
    } catch (const std::exception& e) {
        s.err = "reading member " + source.member + " failed: " + e.what();
        s.good = false;
    }
}

// What the table is: its blocks, when it is a plain lasting table of a UTF-8 server.
bool table_blocks(Library& l, const SliceSource& source, int64_t& blocks) {
    Statement st(l.conn);
    std::string why;
    const std::string q =
        "select pg_catalog.pg_relation_size(c.oid) / pg_catalog.current_setting('block_size')::int8"
        " from pg_catalog.pg_class c join pg_catalog.pg_namespace n on n.oid = c.relnamespace"
        " where n.nspname = " +
        sql_literal(source.schema) + " and c.relname = " + sql_literal(source.table) +
        " and c.relkind = 'r' and c.relpersistence <> 't'"
        " and pg_catalog.current_setting('server_encoding') = 'UTF8'";
    if (!st.exec(q, why)) return false;
    SQLBIGINT n = 0;
    SQLLEN ind = 0;
    odbc::bind_col(st.h, 1, SQL_C_SBIGINT, &n, 0, &ind);
    if (odbc::fetch(st.h) != SQL_SUCCESS || ind < 0) return false;
    blocks = n;
    return true;
}

std::string block_tid(int64_t block) { return "'(" + std::to_string(block) + ",0)'::tid"; }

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
                        open_reading_connection(l, c, why) &&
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
    for (size_t i = 1; i < slices.size(); ++i)
        if (!slices[i]->conn.run("set transaction snapshot " + sql_literal(snapshot), why)) return false;
    // then what begins every read: read only (as the transactions have been from their
    // start, the connections being new), the limits set local; numbers as text in the
    // shortest form that reads back to the same double (the servers before 12: enough
    // digits for that)
    for (auto& s : slices)
        if (!s->conn.start_read(why) || !s->conn.run("set local extra_float_digits = 3", why)) return false;
    return true;
}

}  // namespace

SliceRead read_in_slices(Library& l, const SliceSource& source, DataSetFile& file, std::string& err) {
    g_last_connections = 1;
    int64_t blocks = 0;
    const int most = std::min(kMostSlices, ds::thread_count());
    if (most < 2 || !l.coninit.empty() || odbc::tracing() || !table_blocks(l, source, blocks))
        return SliceRead::NotTaken;
    const int count = static_cast<int>(std::min<int64_t>(most, blocks / kSliceBlocks));
    if (count < 2) return SliceRead::NotTaken;

    std::vector<std::unique_ptr<Slice>> slices;
    for (int i = 0; i < count; ++i) slices.push_back(std::make_unique<Slice>());
    // the connections end their transactions and close, each on a thread of its own,
    // while the rows are put in order
    struct Closing {
        std::vector<std::unique_ptr<Slice>>& slices;
        std::vector<std::thread> threads;
        void start() {
            for (size_t i = threads.size(); i < slices.size(); ++i) {
                Connection* c = &slices[i]->conn;
                auto close = [c] {
                    if (c->connected) odbc::end_tran(c->dbc, SQL_ROLLBACK);
                    c->close();
                };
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
    } closing{slices, {}};
    if (!share_snapshot(l, slices)) return SliceRead::NotTaken;

    const SliceColumns columns = slice_columns(source);
    // the first slice from the table's start, the last to its end, however it grew
    const std::string from = " from " + sql_name(source.schema) + "." + sql_name(source.table) + " where " +
                             (source.condition.empty() ? std::string() : "(" + source.condition + ") and ");
    for (int i = 0; i < count; ++i) {
        std::string range;
        if (i > 0) range = "ctid >= " + block_tid(blocks * i / count);
        if (i + 1 < count)
            range += (range.empty() ? "" : " and ") + std::string("ctid < ") + block_tid(blocks * (i + 1) / count);
        slices[static_cast<size_t>(i)]->query = columns.select + from + range;
    }
    const std::vector<ds::Variable>& vars = file.variables();
    {
        std::vector<std::thread> threads;
        for (size_t i = 1; i < slices.size(); ++i)
            threads.emplace_back([&, i] { read_slice(*slices[i], source, columns, vars); });
        read_slice(*slices[0], source, columns, vars);
        for (std::thread& t : threads) t.join();
    }
    closing.start();
    for (auto& s : slices)
        if (!s->good) {
            err = s->err;
            return SliceRead::Failed;
        }

    // the rows in the slices' order, then sorted on each key from the last
    size_t rows = 0;
    for (auto& s : slices) rows += s->lines.size();
    if (rows > UINT32_MAX) {
        err = "reading member " + source.member + " failed: it has more than " + std::to_string(UINT32_MAX) + " rows";
        return SliceRead::Failed;
    }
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
            if (!descending) return ascending_before(*a, *b);
            // descending: nulls last
            if (a->empty() || b->empty()) return !a->empty() && b->empty();
            return ascending_before(*b, *a);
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

    std::vector<size_t> first;  // the number of each slice's first row
    size_t n = 0;
    for (auto& s : slices) {
        first.push_back(n);
        n += s->lines.size();
    }
    file.lines(
        rows,
        [&](size_t r) {
            const uint32_t x = order[r];
            size_t i = slices.size() - 1;
            while (first[i] > x) --i;
            return slices[i]->lines[x - first[i]];
        },
        count);
    g_last_connections = count;
    return SliceRead::Done;
}

}  // namespace host::db::parts

namespace host::db {

int last_read_connections() { return parts::g_last_connections; }

}  // namespace host::db

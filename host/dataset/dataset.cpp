// The host's data set objects (dataset.h) behind the data set services: a registry
// of open data sets, handles and read and output records; member files of a library
// folder; KEEP=, DROP= and RENAME= over the table's variables; and then, in sections
// marked by rule comments, the DataSet methods (variable lookup, BY comparison and
// group boundaries), the registry lookups from a service's pointer, the variable
// descriptors, reading (advancing, positioning, BY groups), writing (columns, the
// end of a definition, rows through the CSV writer), attributes and I/O statuses,
// closing (with the metadata file written for an output), and last the C++
// interface of datasets.h that the command and the tests use.
#include "host/dataset/dataset.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <unordered_set>

#include "host/dataset/file_roles.h"
#include "host/dataset/library_engine.h"
#include "host/files/commit_record.h"
#include "host/files/folder_listing.h"
#include "host/files/step_outputs.h"
#include "host/files/temp_files.h"
#include "host/formats/catalogue.h"
#include "host/host.h"
#include "host/text.h"
#include "host/threads/workers.h"
#include "host/transcoders.h"
#include "missing.h"

namespace host::ds {

namespace {

struct Registry {
    std::unordered_set<DataSet*> data_sets;
    std::unordered_set<ZTSDSHANDLE*> handles;
    std::unordered_set<ReadRecord*> read_records;
    std::unordered_set<OutputRecord*> output_records;
    std::string last_created;
    std::weak_ptr<int> hook_token;
    uint64_t serials = 0;
    std::vector<std::pair<uint64_t, WrittenDataSet>> written;  // kept outputs, by serial
    std::vector<std::pair<uint64_t, ReadDataSet>> read;        // inputs closed, by serial
};

Registry& registry() {
    static Registry r;
    return r;
}

// A numbered message of the data set family (catalogue 900), issued through the
// host's message service so that it is logged and counted like any other.
template <typename... A>
void message(int number, A... args) {
    using Fn = int(int, int, ...);
    auto fn = reinterpret_cast<Fn*>(host::current().table().get(30, 70));
    fn(900, number, args...);
}

int len(const std::string& s) { return static_cast<int>(s.size()); }

// Codes written with leading zeros (007) in a column whose type was inferred as
// numeric lose them: said once a step, of the first such column, with the way to
// keep them.
void note_leading_zeros(const DataSet& ds) {
    static bool said = false;  // in the running step
    if (said || !ds.table->inferred || !current().step().running) return;
    for (const Variable& v : ds.table->variables) {
        if (!v.numeric || v.leading_zero.empty()) continue;
        said = true;
        at_step_end([] { said = false; });
        message(43, len(v.name), v.name.c_str(), len(ds.display), ds.display.c_str(), len(v.leading_zero),
                v.leading_zero.c_str());  // "The column %*s of the data set %*s is read as numbers, ..."
        return;
    }
}

// A BY value as the message of a row out of BY order shows it: a number with its
// variable's format, a text quoted without its trailing blanks as every cell is.
std::string shown_by_value(const DataSet& ds, int var, int64_t row) {
    if (ds.is_numeric(var))
        return format_with_handle(ds.descs[static_cast<size_t>(var)].format_id, 0, ds.num_value(var, row), true);
    return quoted_text(trim_end(ds.char_value(var, row)));
}

// Whether a BY variable is missing in a row: a missing number (. .A-.Z ._) or a blank text.
bool missing_by_value(const DataSet& ds, int var, int64_t row) {
    if (ds.is_numeric(var)) return std::isnan(ds.num_value(var, row));
    return trim_end(ds.char_value(var, row)).empty();
}

// The first row of the input up to `last` where a BY variable is missing (`last` is).
int64_t first_missing_by_value(const DataSet& ds, int var, int64_t last) {
    for (int64_t row = ds.first; row < last; ++row)
        if (missing_by_value(ds, var, row)) return row;
    return last;
}

// The BY statement's variables as a sort would name them: "region DESCENDING store".
std::string by_list_text(const DataSet& ds) {
    std::string list;
    for (const DataSet::ByKey& k : ds.by) {
        if (!list.empty()) list += ' ';
        if (k.descending) list += "DESCENDING ";
        list += ds.names[static_cast<size_t>(k.var)];
    }
    return list;
}

// An advisory lock on a library folder. Writers hold it exclusively while they
// replace a data set's CSV and metadata; readers hold it shared while they open
// both, so no reader ever pairs the new metadata with the old CSV or the reverse.
class FolderLock {
public:
    FolderLock(const std::string& file_in_folder, bool exclusive) {
        size_t slash = file_in_folder.find_last_of('/');
        std::string dir = slash == std::string::npos ? "." : file_in_folder.substr(0, slash);
        fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0)
            while (::flock(fd_, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {}
    }
    ~FolderLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

// ---- class methods of a data set handle

int32_t method_close(ZTSDSHANDLE* h, int32_t /*mode*/) {
    DataSet* ds = data_set_of(h);
    if (ds == nullptr) return kStatusBadHandle;
    close(ds, false);
    return 0;
}

int32_t method_attribute(ZTSDSHANDLE* h, int32_t id, void* value) {
    DataSet* ds = data_set_of(h);
    return ds ? attribute(ds, id, value) : kStatusBadHandle;
}

int32_t method_io(ZTSDSCTL* control) {
    if (control == nullptr) return kStatusBadHandle;
    switch (control->opcode) {
        case ZDS_OP_ADVANCE:
            return advance(control);
        case ZDS_OP_POSITION_LAST:
        case ZDS_OP_POSITION_ROW:
            return position(control);
        default:
            return kStatusBadRequest;
    }
}

int32_t method_write(ZTSDSHANDLE** field) {
    DataSet* ds = data_set_of(field);
    if (ds == nullptr || !ds->output) return kStatusBadHandle;
    return commit_row(ds);
}

const ZTSDSCLASS kClass = {&method_close, &method_attribute, &method_io, &method_write};

bool check_member(const std::string& member, std::string& err) {
    if (member.empty()) {
        err = "the member name is empty";
        return false;
    }
    if (member.size() > 32) {
        err = "the member name " + member + " is longer than 32 characters";
        return false;
    }
    if (member.find('/') != std::string::npos) {
        err = "the member name " + member + " is not a name";
        return false;
    }
    return true;
}

bool resolve(const std::string& lib_in, const std::string& member, std::string& libref, std::string& path, bool& exists,
             std::string& err) {
    libref = upper(lib_in.empty() ? std::string("WORK") : lib_in);
    if (libref.size() > 8) {
        err = "the library name " + libref + " is longer than 8 characters";
        return false;
    }
    if (!check_member(member, err)) return false;
    std::string dir = library_path(libref);
    if (dir.empty()) {
        err = "the library " + libref + " is not assigned";
        return false;
    }
    path = member_file(dir, member, exists);
    return true;
}

std::string stem_of(const std::string& path) {
    size_t slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() > 4 && lower(name.substr(name.size() - 4)) == ".csv") name.resize(name.size() - 4);
    return name;
}

DataSet* new_data_set(bool output) {
    auto* ds = new DataSet();
    ds->output = output;
    ds->handle.cls = &kClass;
    ds->handle.host_object = ds;
    registry().data_sets.insert(ds);
    registry().handles.insert(&ds->handle);
    ensure_step_cleanup();
    return ds;
}

// Visible variables after KEEP=, DROP= and RENAME=; false with err when a name is
// not a variable.
bool select_variables(const std::vector<Variable>& vars, const DataSetOptions& o, std::vector<int>& visible,
                      std::vector<std::string>& names, std::string& err) {
    std::unordered_map<std::string, int> index;  // upper-cased name -> first variable of that name
    index.reserve(vars.size());
    for (size_t j = 0; j < vars.size(); ++j) index.emplace(upper(vars[j].name), static_cast<int>(j));
    auto index_of = [&](const std::string& n) {
        auto it = index.find(upper(n));
        return it == index.end() ? -1 : it->second;
    };
    std::vector<bool> keep(vars.size(), o.keep.empty());
    for (const std::string& n : o.keep) {
        int j = index_of(n);
        if (j < 0) {
            err = "the variable " + n + " of KEEP= is not in the data set";
            return false;
        }
        keep[static_cast<size_t>(j)] = true;
    }
    for (const std::string& n : o.drop) {
        int j = index_of(n);
        if (j < 0) {
            err = "the variable " + n + " of DROP= is not in the data set";
            return false;
        }
        keep[static_cast<size_t>(j)] = false;
    }
    std::vector<std::string> renamed(vars.size());
    for (size_t j = 0; j < vars.size(); ++j) renamed[j] = vars[j].name;
    for (const auto& [from, to] : o.rename) {
        int j = index_of(from);
        if (j < 0) {
            err = "the variable " + from + " of RENAME= is not in the data set";
            return false;
        }
        std::string why = check_variable_name(to);
        if (!why.empty()) {
            err = "RENAME= of " + from + ": " + why;
            return false;
        }
        renamed[static_cast<size_t>(j)] = to;
    }
    visible.clear();
    names.clear();
    std::unordered_set<std::string> taken;
    taken.reserve(vars.size());
    for (size_t j = 0; j < vars.size(); ++j) {
        if (!keep[j]) continue;
        if (!taken.insert(upper(renamed[j])).second) {
            err = "RENAME= gives two variables the name " + renamed[j];
            return false;
        }
        visible.push_back(static_cast<int>(j));
        names.push_back(renamed[j]);
    }
    return true;
}

// The first 80 bytes of an open record for a handle: libref, member, member type.
void fill_open_block(DataSet* ds) {
    ZTSDSOPEN o{};
    std::memset(o.libref, ' ', sizeof o.libref);
    std::memcpy(o.libref, ds->libref.data(), std::min(ds->libref.size(), sizeof o.libref));
    o.member_length = static_cast<int16_t>(std::min<size_t>(ds->member.size(), sizeof o.member));
    std::memset(o.member, ' ', sizeof o.member);
    std::memcpy(o.member, ds->member.data(), static_cast<size_t>(o.member_length));
    std::memcpy(o.member_type, "DATA    ", 8);
    o.open_flags = ds->output ? 0u : static_cast<uint32_t>(ZDS_OPEN_INPUT);
    static_assert(sizeof ds->handle.open_block <= sizeof o);
    std::memcpy(ds->handle.open_block, &o, sizeof ds->handle.open_block);
}

// Sets the row window of an input from FIRSTOBS= and OBS=.
void set_window(DataSet* ds) {
    const DataSetOptions& options = ds->options;
    ds->first = std::min<int64_t>(options.firstobs - 1, ds->table->rows);
    ds->end = options.obs < 0 ? ds->table->rows : std::clamp<int64_t>(options.obs, ds->first, ds->table->rows);
    ds->next = ds->first;
    ds->group_start = ds->first;
    ds->group_end = ds->end;
    ds->group_open = false;
}

// A data set as messages name it: LIB.MEMBER, or its path in quotes when a step
// named it by its path.
std::string display_name(const std::string& libref, const std::string& member, const std::string& path) {
    return libref.empty() ? "'" + path + "'" : libref + "." + upper(member);
}

// An input over a table read from a file or a database.
ZTSDSHANDLE* open_table(const std::string& libref, const std::string& member, const std::string& path,
                        std::shared_ptr<Table> table, std::shared_ptr<db::EngineLink> engine,
                        const DataSetOptions& options, std::string& err, bool rows_pending = false) {
    std::vector<int> visible;
    std::vector<std::string> names;
    if (!select_variables(table->variables, options, visible, names, err)) return nullptr;
    if (options.firstobs < 1) {
        err = "FIRSTOBS= must be at least 1";
        return nullptr;
    }
    DataSet* ds = new_data_set(false);
    ds->libref = libref;
    ds->member = upper(member);
    ds->display = display_name(libref, member, path);
    ds->csv_path = path;
    ds->options = options;
    ds->table = std::move(table);
    ds->engine = std::move(engine);
    ds->rows_pending = rows_pending;
    ds->visible = std::move(visible);
    ds->names = std::move(names);
    ds->label = ds->table->label;
    set_window(ds);
    fill_open_block(ds);
    if (ds->engine) {
        ds->handle.engine = db::engine_record(*ds->engine);
        ds->handle.library = db::library_record(*ds->engine);
        ds->handle.open = db::open_record(*ds->engine);
    }
    // a format the host does not know shows the values as they are, said once
    for (const Variable& v : ds->table->variables) {
        FormatSpec spec;
        if (v.format.empty() || (parse_format_spec(v.format, spec) && find_format_def(spec.name))) continue;
        message(14, len(v.format), v.format.c_str(), len(v.name), v.name.c_str(), len(ds->display),
                ds->display.c_str());
    }
    build_descriptors(ds);
    if (ds->table->inferred) message(6, len(ds->display), ds->display.c_str());  // "The data set %*s has no ..."
    note_leading_zeros(*ds);
    // text in another encoding than the session's: said once, with the setting that reads it
    const std::string& where = ds->table->foreign_where;
    if (ds->table->foreign_text == 'u')
        message(19, len(ds->display), ds->display.c_str(), len(where), where.c_str(),
                session_encoding() == kEncodingWindows1252 ? "windows-1252" : "ISO-8859-1");
    else if (ds->table->foreign_text == 'w' && session_encoding() != kEncodingWindows1252)
        message(20, len(ds->display), ds->display.c_str(), len(where), where.c_str());
    // a header of one name that holds a semicolon or a tab: the file was most likely
    // written with that separator, and every variable the step names will be missing
    if (ds->table->variables.size() == 1) {
        const std::string& name = ds->table->variables[0].name;
        const char* other = name.find(';') != std::string::npos    ? "semicolon"
                            : name.find('\t') != std::string::npos ? "tab"
                                                                   : nullptr;
        if (other) message(18, len(ds->display), ds->display.c_str(), other);  // "The header of ... is one column"
    }
    if (ds->table->rows == 0 && !rows_pending)
        message(15, len(ds->display), ds->display.c_str());  // "The data set %*s has no rows."
    return &ds->handle;
}

// An option only database inputs take, given to another; empty when none.
std::string engine_option_refused(const DataSetOptions& options) {
    for (const auto& [name, value] : options.engine_options)
        if (name != "TYPE" && name != "SQLGENERATION") return name;
    return "";
}

// The CSV and metadata files of a data set the step reads or writes, taken as the
// step's (host/dataset/file_roles.h): empty, or why they cannot be.
std::string data_set_files_problem(const std::string& libref, const std::string& member, const std::string& path,
                                   bool output) {
    const std::string display = display_name(libref, member, path);
    for (const auto& [file, role] : {std::pair{path, FileRole::DataSet}, {metadata_path(path), FileRole::Metadata}}) {
        std::string why = output ? claim_output(file, role, display) : claim_input(file, role, display);
        if (!why.empty()) return why;
    }
    return {};
}

ZTSDSHANDLE* open_input_file(const std::string& libref, const std::string& member, const std::string& path,
                             const DataSetOptions& options, std::string& err) {
    std::string refused = engine_option_refused(options);
    if (!refused.empty()) {
        err = "the data set option " + refused + "= applies to database libraries only";
        return nullptr;
    }
    for (const auto& [name, value] : options.engine_options)
        if (name == "SQLGENERATION" && db::sqlgeneration_code(value) < 0) {
            err = "the data set option SQLGENERATION=" + value.substr(0, 200) + " is not NONE, DBMS, DBMUST or ALL";
            return nullptr;
        }
    err = data_set_files_problem(libref, member, path, false);
    if (!err.empty()) return nullptr;
    auto table = std::make_shared<Table>();
    {
        // the CSV and its metadata are opened as one pair: no writer replaces them meanwhile
        FolderLock lock(path, false);
        if (!load_table(path, *table, err)) return nullptr;
    }
    return open_table(libref, member, path, std::move(table), nullptr, options, err);
}

ZTSDSHANDLE* open_database_input(const std::string& libref, const std::string& member, const DataSetOptions& options,
                                 std::string& err) {
    if (!check_member(member, err)) return nullptr;
    std::shared_ptr<db::EngineLink> link = db::link_member(libref, options, err);
    if (!link) return nullptr;
    // the rows are read when first used: a step that hands the work to the database
    // never fetches them
    auto table = std::make_shared<Table>();
    bool has_rows = false;
    if (!db::open_member(*link, member, *table, has_rows, err)) return nullptr;
    return open_table(upper(libref), member, "", std::move(table), std::move(link), options, err, has_rows);
}

ZTSDSHANDLE* create_output_file(const std::string& libref, const std::string& member, const std::string& path,
                                const DataSetOptions& options, std::string& err) {
    // no other output of the run, nor an input of the step, is on its files
    err = data_set_files_problem(libref, member, path, true);
    if (!err.empty()) return nullptr;
    DataSet* ds = new_data_set(true);
    ds->libref = libref;
    ds->member = upper(member);
    ds->display = display_name(libref, member, path);
    ds->csv_path = path;
    ds->options = options;
    if (options.has_label) ds->label = options.label;
    return &ds->handle;
}

bool flush_buffer(DataSet* ds) {
    if (ds->buffer.empty() || ds->file == nullptr) return !ds->failed;
    size_t n = std::fwrite(ds->buffer.data(), 1, ds->buffer.size(), ds->file);
    bool ok = n == ds->buffer.size();
    ds->buffer.clear();
    if (!ok && !ds->failed) {
        ds->failed = true;
        ds->fail_reason = std::string("a write to ") + ds->temp_path + " failed: " + std::strerror(errno);
    }
    return ok;
}

void free_read_records(DataSet* ds) {
    for (auto& r : ds->read_records) unregister_read_record(r.get());
    ds->read_records.clear();
}

}  // namespace

void ensure_step_cleanup() {
    Registry& r = registry();
    Host& h = current();
    // the token lives as long as the registered cleanup, run or dropped
    if (h.step().running && r.hook_token.expired()) {
        auto token = std::make_shared<int>(0);
        r.hook_token = token;
        h.at_step_end([token] {
            // a host error (or a failed parse) ends the step without its outputs
            StepState& st = current().step();
            close_all_data_sets(st.failed());
        });
    }
}

// ---------------------------------------------------------------------------
// DataSet

DataSet::DataSet() : serial(++registry().serials) {}

DataSet::~DataSet() {
    batches.reset();  // its last batches are written before the file closes
    if (file) std::fclose(file);
    for (int* l : lists) std::free(l);
}

int DataSet::find(std::string_view name) const {
    std::string u = upper(name);
    while (!u.empty() && u.back() == ' ') u.pop_back();
    if (output) {
        if (!record) return -1;
        auto it = record->index.find(u);
        return it == record->index.end() ? -1 : it->second;
    }
    if (name_index.size() != names.size()) {
        // the visible names are fixed once the input is open: indexed at the first look-up
        name_index.clear();
        name_index.reserve(names.size());
        for (size_t j = 0; j < names.size(); ++j) name_index.emplace(upper(names[j]), static_cast<int>(j));
    }
    auto it = name_index.find(u);
    return it == name_index.end() ? -1 : it->second;
}

namespace {

// Order of missing values among themselves: ._ then . then .A to .Z.
int missing_rank(double v) {
    char c = qm_abi::missing_letter(v);
    if (c == '_') return 0;
    if (c == '.') return 1;
    return 2 + (c - 'A');
}

}  // namespace

int compare_numbers(double a, double b) {
    bool ma = qm_abi::is_missing(a) || std::isnan(a), mb = qm_abi::is_missing(b) || std::isnan(b);
    if (ma || mb) {
        if (ma && mb) {
            int ra = std::isnan(a) && !qm_abi::is_missing(a) ? 1 : missing_rank(a);
            int rb = std::isnan(b) && !qm_abi::is_missing(b) ? 1 : missing_rank(b);
            return ra < rb ? -1 : ra > rb ? 1 : 0;
        }
        return ma ? -1 : 1;
    }
    return a < b ? -1 : a > b ? 1 : 0;
}

// Blank-padded byte comparison.
int compare_padded_text(std::string_view a, std::string_view b) {
    size_t n = std::max(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        unsigned char ca = i < a.size() ? static_cast<unsigned char>(a[i]) : ' ';
        unsigned char cb = i < b.size() ? static_cast<unsigned char>(b[i]) : ' ';
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    return 0;
}

int DataSet::compare(int var, int64_t a, int64_t b) const {
    if (is_numeric(var)) return compare_numbers(num_value(var, a), num_value(var, b));
    return compare_padded_text(char_value(var, a), char_value(var, b));
}

int64_t DataSet::run_end(int var, int64_t start, int64_t limit) const {
    // a block at a time, the last value of the block before carried over
    const size_t column = static_cast<size_t>(visible[static_cast<size_t>(var)]);
    const bool numeric = is_numeric(var);
    int64_t r = start + 1;
    if (r >= limit) return r;
    double carried_number = 0;
    std::string carried_text;
    if (numeric)
        carried_number = num_value(var, start);
    else
        carried_text = char_value(var, start);
    while (r < limit) {
        int64_t at = 0, count = 0;
        const Column& c = table->column_at(column, r, at, count);
        const int64_t stop = std::min(limit, at + count);
        if (numeric) {
            auto v = [&](int64_t row) { return c.numbers[static_cast<size_t>(row - at)]; };
            if (compare_numbers(carried_number, v(r)) != 0) return r;
            for (++r; r < stop; ++r)
                if (compare_numbers(v(r - 1), v(r)) != 0) return r;
            carried_number = v(stop - 1);
        } else {
            if (compare_padded_text(carried_text, c.value(r - at)) != 0) return r;
            // the value changes only where a run of the block starts
            for (size_t k = c.run_of(r - at) + 1; k < c.runs.size() && at + c.runs[k].first < stop; ++k)
                if (compare_padded_text(c.run_value(k - 1), c.run_value(k)) != 0) return at + c.runs[k].first;
            r = stop;
            carried_text = c.value(stop - 1 - at);
        }
    }
    return limit;
}

void DataSet::search_group_end(int64_t from) {
    group_open = false;
    if (by.empty() || from + 1 >= end) {
        group_end = std::max(from + 1, end);
        return;
    }
    // the first row where any BY variable changes, then the first of them changing there
    int64_t at = 0, count = 0;
    table->column_at(static_cast<size_t>(visible[static_cast<size_t>(by.front().var)]), from + 1, at, count);
    const int64_t limit = std::min(end, at + count);
    int64_t r = limit;
    for (const ByKey& k : by) r = std::min(r, run_end(k.var, from, r));
    group_end = r;
    if (r >= end) return;
    if (r >= limit) {
        group_open = true;
        return;
    }
    for (size_t k = 0; k < by.size(); ++k) {
        int c = compare(by[k].var, r - 1, r);
        if (c == 0) continue;
        if (by[k].descending) c = -c;
        if (!notsorted && c > 0) {
            bad_row = r;
            bad_var = by[k].var;
        }
        break;
    }
}

void DataSet::settle_group(int64_t rows) {
    while (by_started && group_open && group_end - next < rows) search_group_end(group_end - 1);
}

int64_t DataSet::latched_row() const {
    if (by_started) return group_start;
    if (current >= 0) return current;
    return first;
}

// ---------------------------------------------------------------------------
// Registry

namespace {

// A few pointers found last in a set, so that the many calls of one row do not
// hash; forgotten whenever the set loses a member.
template <typename T>
struct Recent {
    T* items[4] = {};
    unsigned next = 0;
    // the field last found holding one of them, and what it held
    const void* field = nullptr;
    T* held = nullptr;
    bool has(const T* p) const {
        for (T* q : items)
            if (q == p) return true;
        return false;
    }
    void note(T* p) { items[next++ % 4] = p; }
    void forget() { *this = Recent{}; }
};

Recent<ZTSDSHANDLE>& recent_handles() {
    static Recent<ZTSDSHANDLE> r;
    return r;
}
Recent<ReadRecord>& recent_read_records() {
    static Recent<ReadRecord> r;
    return r;
}
Recent<OutputRecord>& recent_output_records() {
    static Recent<OutputRecord> r;
    return r;
}

}  // namespace

DataSet* data_set_of(void* p) {
    if (p == nullptr) return nullptr;
    Recent<ZTSDSHANDLE>& recent = recent_handles();
    auto* h = static_cast<ZTSDSHANDLE*>(p);
    // or the address of a handle field (a data set slot or control block); a
    // handle's own first member is its class, never a handle, so a recent handle
    // found there is the field's
    auto* inner = *static_cast<ZTSDSHANDLE**>(p);
    if (p == recent.field && inner == recent.held) return static_cast<DataSet*>(inner->host_object);
    if (recent.has(h)) return static_cast<DataSet*>(h->host_object);
    if (inner != nullptr && recent.has(inner)) {
        recent.field = p;
        recent.held = inner;
        return static_cast<DataSet*>(inner->host_object);
    }
    Registry& r = registry();
    if (r.handles.count(h)) {
        recent.note(h);
        return static_cast<DataSet*>(h->host_object);
    }
    if (inner == nullptr) return nullptr;
    if (r.handles.count(inner)) {
        recent.note(inner);
        return static_cast<DataSet*>(inner->host_object);
    }
    return nullptr;
}

ReadRecord* read_record_of(void* p) {
    auto* r = static_cast<ReadRecord*>(p);
    if (r == nullptr) return nullptr;
    if (recent_read_records().has(r)) return r;
    if (!registry().read_records.count(r)) return nullptr;
    recent_read_records().note(r);
    return r;
}

OutputRecord* output_record_of(void* p) {
    auto* r = static_cast<OutputRecord*>(p);
    if (r == nullptr) return nullptr;
    if (recent_output_records().has(r)) return r;
    if (!registry().output_records.count(r)) return nullptr;
    recent_output_records().note(r);
    return r;
}

void register_read_record(ReadRecord* r) { registry().read_records.insert(r); }
void unregister_read_record(ReadRecord* r) {
    registry().read_records.erase(r);
    recent_read_records().forget();
}
void register_output_record(OutputRecord* r) { registry().output_records.insert(r); }
void unregister_output_record(OutputRecord* r) {
    registry().output_records.erase(r);
    recent_output_records().forget();
}

void message_open_failed(const std::string& name, const std::string& why) {
    message(1, len(name), name.c_str(), len(why), why.c_str());  // "The data set %*s cannot be ..."
    current().step().error_detected = true;
}

// ---------------------------------------------------------------------------
// Descriptors

void build_descriptors(DataSet* ds) {
    ds->descs.clear();
    ds->format_names.assign(ds->names.size(), std::string());
    for (size_t i = 0; i < ds->names.size(); ++i) {
        const Variable& v = ds->table->variables[static_cast<size_t>(ds->visible[i])];
        FormatSpec spec;
        if (!v.format.empty() && parse_format_spec(v.format, spec)) ds->format_names[i] = spec.name;
    }
    for (size_t i = 0; i < ds->names.size(); ++i) {
        const Variable& v = ds->table->variables[static_cast<size_t>(ds->visible[i])];
        ZTSVARDESC d{};
        d.number = static_cast<int32_t>(i + 1);
        d.type = v.numeric ? VARTYPE_NUMERIC : VARTYPE_CHARACTER;
        d.length = v.length;
        d.length2 = v.length;
        d.name = ds->names[i].data();
        d.name_length = static_cast<int16_t>(ds->names[i].size());
        d.label = v.label.data();
        d.label_length = static_cast<int16_t>(std::min<size_t>(v.label.size(), 256));
        d.format_id = FORMAT_ID_NONE;
        d.formatted_width = static_cast<int16_t>(v.numeric ? 12 : v.length);
        FormatSpec spec;
        if (!v.format.empty() && parse_format_spec(v.format, spec)) {
            d.format_name = ds->format_names[i].data();
            d.format_name_length = static_cast<int16_t>(ds->format_names[i].size());
            d.format_width = static_cast<int16_t>(spec.width);
            d.format_decimals = static_cast<int16_t>(spec.decimals);
            if (const FormatDef* def = find_format_def(spec.name)) {
                d.format_id = format_handle(def, spec.width, spec.decimals);
                d.formatted_width = static_cast<int16_t>(format_instance(d.format_id)->width);
            } else if (spec.width > 0) {
                d.formatted_width = static_cast<int16_t>(spec.width);
            }
        }
        ds->descs.push_back(d);
    }
}

// ---------------------------------------------------------------------------
// Reading

bool ensure_rows(DataSet* ds) {
    if (ds == nullptr || !ds->rows_pending) return ds == nullptr || !ds->rows_failed;
    ds->rows_pending = false;
    auto table = std::make_shared<Table>();
    std::string err;
    const std::string& stored = db::stored_member(*ds->engine);
    if (!db::read_member(*ds->engine, stored.empty() ? ds->member : stored,
                         ds->pending_by.empty() ? nullptr : &ds->pending_by, *table, err)) {
        message_open_failed(ds->display, err);
        ds->ended = true;
        ds->rows_failed = true;
        return false;
    }
    ds->table = std::move(table);
    set_window(ds);
    return true;
}

int32_t advance(ZTSDSCTL* control) {
    DataSet* ds = data_set_of(control);
    if (ds == nullptr || ds->output) return kStatusBadHandle;
    if (!ensure_rows(ds)) return kStatusOpenFailed;
    ds->current = -1;
    if (ds->ended) return kStatusEnd;
    ds->settle_group(1);
    int64_t limit = ds->by_started ? ds->group_end : ds->end;
    if (ds->next >= limit) {
        if (ds->by_started && ds->bad_row >= 0 && ds->next == ds->bad_row) {
            // the row that breaks the BY order ends the input
            ds->ended = true;
            // unless its file changed under the read: said when the input is closed,
            // the order of what was read says nothing of the data set
            if (ds->table && !ds->table->changed().empty()) return kStatusEnd;
            const std::string& var = ds->names[static_cast<size_t>(ds->bad_var)];
            const std::string value = shown_by_value(*ds, ds->bad_var, ds->bad_row);
            const std::string before = shown_by_value(*ds, ds->bad_var, ds->bad_row - 1);
            const std::string sort = by_list_text(*ds);
            const bool now_missing = missing_by_value(*ds, ds->bad_var, ds->bad_row);
            if (now_missing || missing_by_value(*ds, ds->bad_var, ds->bad_row - 1)) {
                // NOTSORTED would make the values on either side of the missing ones two groups
                const int64_t missing = first_missing_by_value(*ds, ds->bad_var, ds->bad_row);
                const std::string now = now_missing ? "a missing value" : "the value " + value;
                const std::string was = now_missing ? before : "a missing value";
                message(21, len(ds->display), ds->display.c_str(), static_cast<long long>(ds->bad_row + 1),
                        len(var),  // "The data set %*s is not in BY order ..."
                        var.c_str(), len(now), now.c_str(), len(was), was.c_str(), static_cast<long long>(missing + 1),
                        len(var), var.c_str(), len(sort), sort.c_str());
            } else {
                message(2, len(ds->display), ds->display.c_str(), static_cast<long long>(ds->bad_row + 1),
                        len(var),  // "The data set %*s is not ..."
                        var.c_str(), len(value), value.c_str(), len(before), before.c_str(), len(sort), sort.c_str());
            }
            current().step().error_detected = true;
            ds->handle.flags |= ZDS_HANDLE_ERROR_PENDING;
            return kStatusByOrder;
        }
        return kStatusEnd;
    }
    ds->current = ds->next++;
    ds->furthest = std::max(ds->furthest, ds->next);
    control->obs_number = ds->current + 1;
    return 0;
}

int32_t position(ZTSDSCTL* control) {
    DataSet* ds = data_set_of(control);
    if (ds == nullptr || ds->output) return kStatusBadHandle;
    if (!ensure_rows(ds)) return kStatusOpenFailed;
    ds->by_started = false;
    ds->current = -1;
    if (control->opcode == ZDS_OP_POSITION_LAST) {
        if (ds->end <= ds->first) return kStatusEnd;
        ds->next = ds->end - 1;
        control->obs_number = ds->end;
        return 0;
    }
    int64_t index;
    if (control->opcode == ZDS_OP_POSITION_ROW) {
        index = control->row - 1;
    } else if (control->opcode == ZDS_OP_POSITION_HELD) {
        // before the row whose number the state holds (after op 3: the last row)
        index = control->obs_number - 1;
    } else {
        return kStatusBadHandle;
    }
    if (index < ds->first || index >= ds->end) {
        ds->next = ds->end;
        return kStatusEnd;
    }
    ds->next = index;
    control->obs_number = index + 1;
    return 0;
}

int32_t next_by_group(DataSet* ds) {
    if (ds == nullptr || ds->output || ds->ended || !ensure_rows(ds)) return 0;
    if (!ds->by_started) {
        ds->by_started = true;
        ds->group_start = ds->next;
        ds->group_open = false;
        if (ds->group_start >= ds->end) {
            ds->group_end = ds->end;
            return 0;
        }
        if (ds->by.empty())
            ds->group_end = ds->end;
        else
            ds->search_group_end(ds->group_start);
        return 1;
    }
    // the rows the reader left are passed over
    ds->settle_group(INT64_MAX);
    if (ds->bad_row >= 0 && ds->group_end == ds->bad_row) {
        // the reader did not reach the faulty row: end the input here
        ZTSDSCTL control{};
        control.handle = &ds->handle;
        ds->next = ds->group_end;
        advance(&control);
        return 0;
    }
    if (ds->group_end >= ds->end) {
        ds->next = ds->end;
        return 0;
    }
    int changed = 0;
    for (size_t k = 0; k < ds->by.size(); ++k)
        if (ds->compare(ds->by[k].var, ds->group_end - 1, ds->group_end) != 0) {
            changed = static_cast<int>(k) + 1;
            break;
        }
    ds->group_start = ds->group_end;
    ds->next = ds->group_start;
    ds->current = -1;
    ds->search_group_end(ds->group_start);
    return changed;
}

void note_by_values_back(DataSet* ds, const std::string& heading) {
    if (!ds->notsorted || ds->by_value_back_noted) return;
    // the values as the grouping compares them: numbers by their bits, texts
    // without their trailing blanks
    std::string key;
    for (const DataSet::ByKey& k : ds->by) {
        if (ds->is_numeric(k.var)) {
            const double value = ds->num_value(k.var, ds->group_start);
            const double v = value == 0 ? 0.0 : value;  // -0 and 0 are one value
            key.append(reinterpret_cast<const char*>(&v), sizeof v);
        } else {
            const std::string_view t = trim_end(ds->char_value(k.var, ds->group_start));
            key += std::to_string(t.size()) + ':';
            key.append(t);
        }
    }
    if (ds->by_values_seen.insert(std::move(key)).second) return;
    ds->by_value_back_noted = true;
    ds->by_values_seen.clear();
    message(22, len(heading), heading.c_str(), static_cast<long long>(ds->group_start + 1));
}

int32_t read_next(ReadRecord* r) {
    DataSet* ds = r->ds;
    if (ds == nullptr) return kStatusBadHandle;
    if (ds->current < 0) {
        r->head.status = kStatusEnd;
        return kStatusEnd;
    }
    for (const ReadRecord::Binding& b : r->bindings) {
        if (ds->is_numeric(b.var)) {
            double v = ds->num_value(b.var, ds->current);
            std::memcpy(b.buffer, &v, static_cast<size_t>(std::min(b.length, 8)));
        } else {
            std::string_view t = ds->char_value(b.var, ds->current);
            size_t n = std::min(t.size(), static_cast<size_t>(b.length));
            std::memcpy(b.buffer, t.data(), n);
            std::memset(b.buffer + n, ' ', static_cast<size_t>(b.length) - n);
        }
    }
    r->head.status = 0;
    return 0;
}

int32_t read_rows(ZTSDSCTL* control, int32_t max_rows, int32_t n, const ZTSROWSINK* sinks, int32_t* status) {
    if (control == nullptr || status == nullptr || control->handle == nullptr || control->handle->cls != &kClass ||
        max_rows < 1 || n < 0 || (n > 0 && sinks == nullptr))
        return -1;
    DataSet* ds = data_set_of(control);
    ReadRecord* r = control->record ? read_record_of(control->record) : nullptr;
    if (ds == nullptr || ds->output || r == nullptr || r->ds != ds) return -1;
    *status = 0;
    // a block ends only at the group's end, or full
    if (!ds->ended && ensure_rows(ds)) ds->settle_group(max_rows);
    // no row that an advance would hand out without a word: that advance itself, for
    // its status and its messages
    if (ds->ended || !ensure_rows(ds) || ds->next >= (ds->by_started ? ds->group_end : ds->end)) {
        *status = advance(control);
        return 0;
    }
    r->sink_columns.clear();
    for (int32_t k = 0; k < n; ++k) {
        const ReadRecord::Binding* bound = nullptr;
        for (const ReadRecord::Binding& b : r->bindings)
            if (b.buffer == sinks[k].buffer) bound = &b;
        if (bound == nullptr || bound->length < 8 || sinks[k].values == nullptr || !ds->is_numeric(bound->var))
            return -1;
        r->sink_columns.push_back(static_cast<size_t>(ds->visible[static_cast<size_t>(bound->var)]));
    }
    const int64_t from = ds->next;
    const int64_t count = std::min<int64_t>(max_rows, (ds->by_started ? ds->group_end : ds->end) - from);
    const Table& table = *ds->table;
    for (int32_t k = 0; k < n; ++k) {
        const size_t column = r->sink_columns[static_cast<size_t>(k)];
        double* to = sinks[k].values;
        const int64_t stride = sinks[k].stride;
        for (int64_t row = from; row < from + count;) {
            int64_t first = 0, rows = 0;
            const Column& c = table.column_at(column, row, first, rows);
            const int64_t stop = std::min(from + count, first + rows);
            const double* v = c.numbers.data() + (row - first);
            if (stride == 1) {
                std::memcpy(to, v, 8 * static_cast<size_t>(stop - row));
                to += stop - row;
                row = stop;
            }
            for (; row < stop; ++row, to += stride) *to = *v++;
        }
    }
    ds->current = from + count - 1;
    ds->next = from + count;
    ds->furthest = std::max(ds->furthest, ds->next);
    control->obs_number = ds->current + 1;
    read_next(r);
    return static_cast<int32_t>(count);
}

// ---------------------------------------------------------------------------
// Writing

int32_t add_column(OutputRecord* r, const ZTSVARDESC* desc, void* buffer, int length) {
    if (desc == nullptr) return kStatusBadColumn;
    std::string name =
        desc->name && desc->name_length > 0 ? std::string(desc->name, static_cast<size_t>(desc->name_length)) : "";
    while (!name.empty() && name.back() == ' ') name.pop_back();
    std::string where = r->ds ? r->ds->display : std::string("(no data set)");
    std::string why = check_variable_name(name);
    if (why.empty() && r->index.count(upper(name)) != 0) why = "a column of that name exists";
    if (!why.empty()) {
        message(8, len(name), name.c_str(), len(where), where.c_str(), len(why),
                why.c_str());  // "The column %*s cannot be added ..."
        return why.rfind("a column", 0) == 0 ? kStatusDuplicateColumn : kStatusBadColumn;
    }
    if (static_cast<int>(r->columns.size()) >= r->capacity) {
        host::trace("host_ds_variable_add: the data set " + where + " would exceed its column capacity of " +
                    std::to_string(r->capacity));
        return kStatusCapacity;
    }
    OutColumn c;
    c.var.name = name;
    c.var.numeric = desc->type != VARTYPE_CHARACTER;
    if (desc->label && desc->label_length > 0) {
        c.var.label.assign(desc->label, static_cast<size_t>(desc->label_length));
        while (!c.var.label.empty() && c.var.label.back() == ' ') c.var.label.pop_back();
    }
    c.var.length = c.var.numeric ? 8 : (desc->length > 0 ? desc->length : length);
    if (!c.var.numeric && c.var.length < 1) c.var.length = 1;
    std::string fname;
    if (desc->format_name && desc->format_name_length > 0) {
        fname.assign(desc->format_name, static_cast<size_t>(desc->format_name_length));
        while (!fname.empty() && fname.back() == ' ') fname.pop_back();
    }
    if (!fname.empty()) {
        c.var.format = format_spec_text(upper(fname), desc->format_width, desc->format_decimals);
    } else if (const FormatInstance* fi = format_instance(desc->format_id)) {
        c.var.format = format_spec_text(fi->def->name, desc->format_width ? desc->format_width : fi->width,
                                        desc->format_decimals ? desc->format_decimals : fi->decimals);
    }
    c.buffer = static_cast<uint8_t*>(buffer);
    c.length = length > 0 ? length : c.var.length;
    r->index.emplace(upper(c.var.name), static_cast<int>(r->columns.size()));
    r->columns.push_back(std::move(c));
    return 0;
}

int32_t define_end(OutputRecord* r) {
    r->ended = true;
    DataSet* ds = r->ds;
    if (ds == nullptr) return 0;
    if (ds->defined) return kStatusBadRequest;
    // the columns as written: data set options of the output apply here
    std::vector<Variable> vars;
    vars.reserve(r->columns.size());
    for (const OutColumn& c : r->columns) vars.push_back(c.var);
    std::vector<int> visible;
    std::vector<std::string> names;
    std::string err;
    if (!select_variables(vars, ds->options, visible, names, err)) {
        message(11, len(ds->display), ds->display.c_str(), len(err), err.c_str());  // "The data set %*s cannot be ..."
        current().step().error_detected = true;
        ds->failed = true;
        ds->fail_reason = err;
        return kStatusCreateFailed;
    }
    ds->written.clear();
    ds->written.reserve(visible.size());
    ds->written_columns = visible;
    for (size_t i = 0; i < visible.size(); ++i) {
        Variable v = vars[static_cast<size_t>(visible[i])];
        v.name = names[i];
        ds->written.push_back(std::move(v));
    }
    int offset = 0;
    for (OutColumn& c : r->columns) {
        c.offset = offset;
        offset += c.var.numeric ? 8 : c.var.length;
    }
    ds->row_image.assign(static_cast<size_t>(offset), 0);
    ds->handle.record_buffer = ds->row_image.empty() ? nullptr : ds->row_image.data();
    ds->handle.record_length = offset;
    ds->temp_path = temporary_name_beside(ds->csv_path);
    ds->file = create_temp_file(ds->temp_path);
    if (ds->file == nullptr) {
        std::string why = "cannot create " + ds->temp_path + ": " + std::strerror(errno);
        message(11, len(ds->display), ds->display.c_str(), len(why), why.c_str());  // "The data set %*s cannot be ..."
        current().step().error_detected = true;
        ds->failed = true;
        ds->fail_reason = why;
        return kStatusCreateFailed;
    }
    ds->writer = std::make_unique<CsvWriter>(ds->written);
    ds->cells.clear();
    for (int k : ds->written_columns) {
        const OutColumn& c = r->columns[static_cast<size_t>(k)];
        ds->cells.push_back({static_cast<size_t>(c.offset), c.var.numeric, static_cast<size_t>(c.var.length)});
    }
    ds->row_room = row_room(ds->cells);
    std::string header;
    ds->writer->header(header);
    ds->buffer.append(header);
    ds->defined = true;
    return 0;
}

namespace {

void plan_row(OutputRecord* r) {
    r->parts.clear();
    for (const OutColumn& c : r->columns) {
        RowPart p;
        p.offset = static_cast<size_t>(c.offset);
        const size_t width = c.var.numeric ? 8 : static_cast<size_t>(c.var.length);
        p.numeric = c.var.numeric;
        if (c.by_var >= 0) {
            p.kind = RowPart::kBy;
            p.by_var = c.by_var;
            p.bytes = width;
        } else if (c.buffer == nullptr) {
            p.kind = c.var.numeric ? RowPart::kZero : RowPart::kBlank;
            p.bytes = width;
        } else {
            p.kind = RowPart::kCopy;
            p.from = c.buffer;
            p.bytes = c.var.numeric ? 8 : std::min(static_cast<size_t>(c.length), width);
            p.blanks = width - p.bytes;
            RowPart* last = r->parts.empty() ? nullptr : &r->parts.back();
            if (last && last->kind == RowPart::kCopy && last->blanks == 0 && last->from + last->bytes == p.from &&
                last->offset + last->bytes == p.offset) {
                last->bytes += p.bytes;
                last->blanks = p.blanks;
                continue;
            }
        }
        r->parts.push_back(p);
    }
    r->parts_of = r->columns.size();
}

}  // namespace

int32_t write_next(OutputRecord* r) {
    DataSet* ds = r->ds;
    if (ds == nullptr) return 0;
    if (!ds->defined) return kStatusNotDefined;
    if (ds->pending) {
        int32_t st = commit_row(ds);
        if (st != 0) return st;
    }
    if (r->parts_of != r->columns.size()) plan_row(r);
    uint8_t* image = ds->row_image.data();
    for (const RowPart& p : r->parts) {
        uint8_t* dst = image + p.offset;
        switch (p.kind) {
            case RowPart::kCopy:
                std::memcpy(dst, p.from, p.bytes);
                if (p.blanks) std::memset(dst + p.bytes, ' ', p.blanks);
                break;
            case RowPart::kBy: {
                DataSet* src = r->by_source;
                if (src == nullptr || !(src->rows_pending ? ensure_rows(src) : !src->rows_failed) ||
                    src->end <= src->first) {
                    if (p.numeric) {
                        double m = qm_abi::missing_value();
                        std::memcpy(dst, &m, 8);
                    } else {
                        std::memset(dst, ' ', p.bytes);
                    }
                    break;
                }
                int64_t row = src->latched_row();
                if (row >= src->end) row = src->end - 1;
                if (src->is_numeric(p.by_var)) {
                    double v = src->num_value(p.by_var, row);
                    std::memcpy(dst, &v, 8);
                } else {
                    std::string_view t = src->char_value(p.by_var, row);
                    const size_t n = std::min(t.size(), p.bytes);
                    std::memcpy(dst, t.data(), n);
                    if (n < p.bytes) std::memset(dst + n, ' ', p.bytes - n);
                }
                break;
            }
            case RowPart::kZero:
                std::memset(dst, 0, 8);
                break;
            case RowPart::kBlank:
                std::memset(dst, ' ', p.bytes);
                break;
        }
    }
    ds->pending = true;
    return 0;
}

namespace {

// A failed batch of an output written behind: the output is failed with its reason.
int32_t batch_failure(DataSet* ds) {
    if (!ds->failed) {
        ds->failed = true;
        ds->fail_reason = ds->batches->reason();
    }
    ds->handle.flags |= ZDS_HANDLE_ERROR_PENDING;
    return kStatusWriteFailed;
}

// An output that has reached a batch of rows is written behind from here on, when
// there are workers: what the direct path holds goes to the file first.
void start_writing_behind(DataSet* ds) {
    int n = threads::workers();
    if (n == 0 || ds->file == nullptr || ds->failed || !flush_buffer(ds)) return;
    ds->batches = std::make_unique<RowBatches>(ds->file, ds->written, ds->cells, ds->temp_path, n);
}

}  // namespace

int32_t commit_row(DataSet* ds) {
    if (!ds->pending || !ds->defined) return 0;
    ds->pending = false;
    if (!ds->batches && ds->rows_written == static_cast<int64_t>(RowBatches::kBatchRows)) start_writing_behind(ds);
    if (ds->batches) {
        ++ds->rows_written;
        return ds->batches->add(ds->row_image.data()) ? 0 : batch_failure(ds);
    }
    ds->buffer.end_at(format_row(*ds->writer, ds->buffer.room(ds->row_room), ds->row_image.data(), ds->cells));
    ++ds->rows_written;
    if (ds->buffer.size() >= (1u << 20) && !flush_buffer(ds)) {
        ds->handle.flags |= ZDS_HANDLE_ERROR_PENDING;
        return kStatusWriteFailed;
    }
    if (ds->failed) {
        ds->handle.flags |= ZDS_HANDLE_ERROR_PENDING;
        return kStatusWriteFailed;
    }
    return 0;
}

namespace {

void load_sources(int32_t row, int32_t n, const ZTSROWSOURCE* sources) {
    for (int32_t k = 0; k < n; ++k) std::memcpy(sources[k].buffer, sources[k].values + row * sources[k].stride, 8);
}

// The row image cells the sources fill: every column bound to a source's buffer is a
// whole numeric cell of it. False when a column only overlaps one (its rows are then
// made one by one).
bool plan_sources(OutputRecord* r, int32_t n, const ZTSROWSOURCE* sources) {
    r->fills.clear();
    for (int32_t k = 0; k < n; ++k) {
        const auto* from = static_cast<const uint8_t*>(sources[k].buffer);
        for (const OutColumn& c : r->columns) {
            if (c.buffer == nullptr || c.by_var >= 0) continue;
            const size_t width = c.var.numeric ? 8 : static_cast<size_t>(c.length);
            if (c.buffer + width <= from || from + 8 <= c.buffer) continue;
            if (c.buffer != from || !c.var.numeric || c.length < 8) return false;
            r->fills.push_back({static_cast<size_t>(c.offset), k});
        }
    }
    return true;
}

}  // namespace

int32_t write_rows(OutputRecord* r, ZTSDSHANDLE** handle_field, int32_t count, int32_t n, const ZTSROWSOURCE* sources) {
    if (count < 1) return 0;
    ZTSDSHANDLE* h = handle_field ? *handle_field : nullptr;
    if (h == nullptr || n < 0 || (n > 0 && sources == nullptr)) return kStatusBadRequest;
    DataSet* ds = h->cls == &kClass ? data_set_of(handle_field) : nullptr;
    int32_t status = 0;
    int32_t i = 0;
    // the first row, and every row when the handle is not this record's own data set
    // or a column lies across a source: as the row protocol makes them, one by one
    const bool whole_cells = ds != nullptr && ds == r->ds && ds->output && plan_sources(r, n, sources);
    for (; i < count && (i == 0 || !whole_cells); ++i) {
        load_sources(i, n, sources);
        status = write_next(r);
        if (status == 0) status = h->cls->write(handle_field);
        if (status != 0 || (h->flags & ZDS_HANDLE_ERROR_PENDING)) return status;
    }
    // the rest: only the sources' cells of the row image change
    uint8_t* image = ds ? ds->row_image.data() : nullptr;
    for (; i < count; ++i) {
        if (ds->batches) {
            // written behind: the remaining rows go to the batches in one call
            std::vector<CellValues> values;
            values.reserve(r->fills.size());
            for (const auto& [offset, k] : r->fills)
                values.push_back({offset, reinterpret_cast<const uint8_t*>(sources[k].values + i * sources[k].stride),
                                  static_cast<size_t>(sources[k].stride) * 8});
            const size_t want = static_cast<size_t>(count - i);
            const size_t added = ds->batches->add_rows(image, want, values);
            ds->rows_written += static_cast<int64_t>(added);
            // the row image and the sources as the last row handled left them
            const int32_t last = added < want ? i + static_cast<int32_t>(added) : count - 1;
            for (const auto& [offset, k] : r->fills)
                std::memcpy(image + offset, sources[k].values + last * sources[k].stride, 8);
            if (added < want || ds->batches->failed()) status = batch_failure(ds);
            load_sources(last, n, sources);
            return status;
        }
        for (const auto& [offset, k] : r->fills)
            std::memcpy(image + offset, sources[k].values + i * sources[k].stride, 8);
        ds->pending = true;
        status = commit_row(ds);
        if (status != 0 || (h->flags & ZDS_HANDLE_ERROR_PENDING)) break;
    }
    load_sources(i < count ? i : count - 1, n, sources);
    return status;
}

// ---------------------------------------------------------------------------
// Attributes and status

namespace {

void put_padded(void* value, std::string_view text, size_t width) {
    auto* p = static_cast<char*>(value);
    size_t n = std::min(text.size(), width);
    std::memcpy(p, text.data(), n);
    std::memset(p + n, ' ', width - n);
}

void put_counted(void* value, std::string_view text, size_t width) {
    int16_t n = static_cast<int16_t>(std::min(text.size(), width));
    std::memcpy(value, &n, 2);
    put_padded(static_cast<char*>(value) + 2, text.substr(0, static_cast<size_t>(n)), width);
}

}  // namespace

int32_t attribute(DataSet* ds, int id, void* value) {
    auto put_int = [&](int32_t v) {
        std::memcpy(value, &v, 4);
        return 0;
    };
    if (id == 88) return 0;  // takes a null value: nothing to set
    if (value == nullptr) return kStatusBadRequest;
    if ((id == 2 || id == 3) && !ensure_rows(ds)) return kStatusOpenFailed;
    int64_t rows = ds->output ? ds->rows_written : ds->end - ds->first;
    std::string type;
    int32_t sqlgeneration = 0;
    for (const auto& [name, v] : ds->options.engine_options) {
        if (name == "TYPE") type = v;
        if (name == "SQLGENERATION") sqlgeneration = db::sqlgeneration_code(v);
    }
    if (ds->engine) sqlgeneration = db::sqlgeneration_of(*ds->engine);
    switch (id) {
        case 2:
        case 3:
            std::memcpy(value, &rows, 8);
            return 0;
        case 11:
            put_padded(value, ds->libref, 8);
            return 0;
        case 12:
            // a database table's member is named as the database stores it
            put_counted(
                value,
                ds->engine && !db::stored_member(*ds->engine).empty() ? db::stored_member(*ds->engine) : ds->member,
                32);
            return 0;
        case 13:
            put_padded(value, type, 8);
            return 0;
        case 14:
            put_counted(value, ds->label, 256);
            return 0;
        case 16:
            put_padded(value, ds->engine ? "TERADATA" : "CSV", 8);
            return 0;
        case 17:
            return put_int(1);
        case 22: {
            int16_t n;
            std::memcpy(&n, value, 2);
            if (n < 0) n = 0;
            if (ds->output && !ds->options.has_label) {
                ds->label.assign(static_cast<const char*>(value) + 2, static_cast<size_t>(n));
                while (!ds->label.empty() && ds->label.back() == ' ') ds->label.pop_back();
            }
            return 0;
        }
        case 23:
            return put_int(ds->output ? 0 : 1);
        case 33:
            std::memcpy(&ds->settable33, value, 4);
            return 0;
        case 57: {
            // whether BY key k (0-based, given in the value) is DESCENDING: 1 or 0
            int32_t k;
            std::memcpy(&k, value, 4);
            if (k < 0 || static_cast<size_t>(k) >= ds->by.size()) return kStatusBadRequest;
            return put_int(ds->by[static_cast<size_t>(k)].descending ? 1 : 0);
        }
        case 35:
            return put_int(0);
        case 136:
            return put_int(sqlgeneration > 0 ? sqlgeneration : 0);
        case 41: {
            int64_t obs = ds->options.obs_given ? ds->options.obs : -1;
            std::memcpy(value, &obs, 8);
            return 0;
        }
        case 42: {
            int64_t firstobs = ds->options.firstobs_given ? ds->options.firstobs : -1;
            std::memcpy(value, &firstobs, 8);
            return 0;
        }
        case 46:
            put_padded(value, ds->output ? "" : "DATA", 8);
            return 0;
        case 81:
            put_counted(value, ds->display, 256);
            return 0;
        case 127: {
            const void* info = ds->engine ? db::engine_info(*ds->engine) : nullptr;
            std::memcpy(value, &info, sizeof info);
            return 0;
        }
        case 128:
            return put_int(ds->engine ? 1 : 0);
        // features of the database engines the host lacks
        case 28:
        case 52:
        case 65:
        case 76:
        case 77:
        case 134:
            return put_int(0);
        default:
            return kStatusBadRequest;
    }
}

int32_t io_status(DataSet* ds, int32_t status, int /*mode*/) {
    ds->handle.flags &= ~ZDS_HANDLE_ERROR_PENDING;
    if (status == 0 || (status & ZDS_EOF_MASK) == ZDS_END) return status;
    if (ds->output && status < 0 && !ds->failed) {
        ds->failed = true;
        ds->fail_reason = "a write failed";
    }
    if (ds->output && status < 0 && !ds->failure_reported) {
        ds->failure_reported = true;
        std::string why = ds->fail_reason;
        message(5, len(ds->display), ds->display.c_str(), len(why), why.c_str());  // "Writing to the data set %*s ..."
    }
    return status;
}

// ---------------------------------------------------------------------------
// Closing

namespace {

// The end of an output's writing: its last row, its buffer, its temporary CSV
// closed and its metadata written beside it.  A failure is kept in ds->failed.
void finish_output(DataSet* ds) {
    if (ds->pending) commit_row(ds);
    if (ds->batches && !ds->batches->finish()) batch_failure(ds);
    flush_buffer(ds);
    if (ds->file && std::fclose(ds->file) != 0 && !ds->failed) {
        ds->failed = true;
        ds->fail_reason = std::string("closing ") + ds->temp_path + " failed: " + std::strerror(errno);
    }
    ds->file = nullptr;
    if (ds->failed) return;
    std::string why;
    std::string meta_temp = ds->temp_path + ".meta";
    std::FILE* f = create_temp_file(meta_temp);
    std::string text = metadata_text(ds->label, ds->written);
    bool ok = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f != nullptr) ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        ds->failed = true;
        ds->fail_reason = "cannot write " + meta_temp + ": " + std::strerror(errno);
    }
}

void remove_temp(const std::string& path) {
    finish_temp_file(path, [&] { return std::remove(path.c_str()) == 0; });
}

// Drops an output that is not written: its temporary files go, an existing data
// set of its name stays as it was.  A failure of its own is an error of the step.
void discard_output(DataSet* ds, const std::string& why, bool own_failure) {
    remove_temp(ds->temp_path);
    remove_temp(ds->temp_path + ".meta");
    if (own_failure) {
        message(13, len(ds->display), ds->display.c_str(), len(why), why.c_str());
        current().step().error_detected = true;
    } else {
        message(3, len(ds->display), ds->display.c_str(), len(why), why.c_str());
    }
}

// The output waits for the step's end: its CSV and metadata then replace the data
// set together with the step's other outputs, under the folder's exclusive lock (the
// metadata first), or none does.
void commit_output(DataSet* ds) {
    PendingOutput p;
    p.files = {{ds->temp_path + ".meta", metadata_path(ds->csv_path)}, {ds->temp_path, ds->csv_path}};
    const size_t slash = ds->csv_path.find_last_of('/');
    p.locked_folder = slash == std::string::npos ? "." : ds->csv_path.substr(0, slash);
    const std::string display = ds->display;
    const uint64_t serial = ds->serial;
    const int64_t rows = ds->rows_written, columns = static_cast<int64_t>(ds->written.size());
    const int64_t nonfinite = (ds->writer ? ds->writer->nonfinite() : 0) + (ds->batches ? ds->batches->nonfinite() : 0);
    p.committed = [=] {
        Registry& reg = registry();
        reg.last_created = display;
        reg.written.push_back({serial, {display, rows, columns}});
        if (nonfinite > 0) message(4, static_cast<long long>(nonfinite), len(display), display.c_str());
    };
    p.dropped = [display](const std::string& why, bool own) {
        message(own ? 13 : 3, len(display), display.c_str(), len(why), why.c_str());
        if (own) current().step().error_detected = true;
    };
    add_pending_output(std::move(p));
}

// An input whose file changed while the step read it fails the step: the rows it
// gave may not be the file's. Said once, when the input is closed.
bool input_changed(DataSet* ds) {
    if (ds->output || !ds->table) return false;
    const std::string why = ds->table->changed();
    if (why.empty()) return false;
    const std::string& path = ds->table->path;
    message(30, len(ds->display), ds->display.c_str(), len(path), path.c_str(), len(why), why.c_str());
    current().step().error_detected = true;
    return true;
}

void release(DataSet* ds) {
    Registry& reg = registry();
    if (!ds->output && ds->furthest > ds->first)
        reg.read.push_back({ds->serial, {ds->display, ds->furthest - ds->first}});
    free_read_records(ds);
    if (ds->record) {
        unregister_output_record(ds->record.get());
        ds->record->ds = nullptr;
    }
    reg.data_sets.erase(ds);
    reg.handles.erase(&ds->handle);
    recent_handles().forget();
    delete ds;
}

}  // namespace

void close(DataSet* ds, bool step_failed) {
    if (!registry().data_sets.count(ds)) return;
    input_changed(ds);
    if (ds->output && ds->defined) {
        finish_output(ds);
        if (ds->failed)
            discard_output(ds, ds->fail_reason, true);
        else if (step_failed)
            discard_output(ds, "the step ended with an error", false);
        else
            commit_output(ds);
    }
    release(ds);
}

void close_all(const std::vector<DataSet*>& all, bool step_failed) {
    // every output is finished first: when one of them failed, none replaces its data set
    bool any_failed = step_failed;
    for (DataSet* ds : all) any_failed |= input_changed(ds);
    for (DataSet* ds : all)
        if (ds->output && ds->defined) {
            finish_output(ds);
            any_failed |= ds->failed;
        }
    for (DataSet* ds : all) {
        if (ds->output && ds->defined) {
            if (ds->failed)
                discard_output(ds, ds->fail_reason, true);
            else if (any_failed)
                discard_output(ds, "the step ended with an error", false);
            else
                commit_output(ds);
        }
        release(ds);
    }
}

}  // namespace host::ds

// ---------------------------------------------------------------------------
// The C++ interface of host/dataset/datasets.h

namespace host {

using namespace host::ds;

ZTSDSHANDLE* open_input(const std::string& lib, const std::string& member, const DataSetOptions& options,
                        std::string& err) {
    if (db::is_database_library(lib)) return open_database_input(lib, member, options, err);
    std::string libref, path;
    bool exists = false;
    if (!resolve(lib, member, libref, path, exists, err)) return nullptr;
    if (!exists) {
        err = "the data set " + libref + "." + upper(member) + " does not exist";
        return nullptr;
    }
    return open_input_file(libref, member, path, options, err);
}

ZTSDSHANDLE* open_input_path(const std::string& path, const DataSetOptions& options, std::string& err) {
    std::string file = path;
    if (::access(file.c_str(), F_OK) != 0 && ::access((file + ".csv").c_str(), F_OK) == 0) file += ".csv";
    // no library's sweep went through its folder: a step's renames a run left half
    // done there are finished first
    const size_t slash = file.find_last_of('/');
    if (const std::string why = finish_left_records(slash == std::string::npos ? "."
                                                    : slash == 0               ? "/"
                                                                               : file.substr(0, slash));
        !why.empty()) {
        err = "its folder holds " + why;
        return nullptr;
    }
    return open_input_file("", stem_of(file), file, options, err);
}

ZTSDSHANDLE* create_output(const std::string& lib, const std::string& member, const DataSetOptions& options,
                           std::string& err) {
    if (db::is_database_library(lib)) {
        err =
            "the library " + upper(lib) + " is a database library, which is read-only: no output can be written to it";
        return nullptr;
    }
    std::string libref, path;
    bool exists = false;
    if (options.new_member) {
        libref = upper(lib.empty() ? std::string("WORK") : lib);
        if (!check_member(member, err)) return nullptr;
        const std::string dir = library_path(libref);
        if (dir.empty()) {
            err = "the library " + libref + " is not assigned";
            return nullptr;
        }
        path = dir + "/" + lower(member) + ".csv";
    } else if (!resolve(lib, member, libref, path, exists, err)) {
        return nullptr;
    }
    return create_output_file(libref, member, path, options, err);
}

ZTSDSHANDLE* create_output_path(const std::string& path, const DataSetOptions& options, std::string& err) {
    std::string file = path;
    if (file.size() < 4 || lower(file.substr(file.size() - 4)) != ".csv") file += ".csv";
    size_t slash = file.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : file.substr(0, slash);
    struct stat st {};
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        err = "the folder " + dir + " does not exist";
        return nullptr;
    }
    return create_output_file("", stem_of(file), file, options, err);
}

bool whole_day_numbers(ZTSDSHANDLE* input, const std::string& variable, double* smallest, double* largest) {
    const DataSet* ds = data_set_of(input);
    if (ds == nullptr || ds->output || ds->rows_pending || !ds->table) return false;
    const int var = ds->find(variable);
    if (var < 0 || !ds->is_numeric(var)) return false;
    bool any = false;
    for (int64_t row = ds->first; row < ds->end; ++row) {
        const double v = ds->num_value(var, row);
        if (std::isnan(v)) continue;
        if (v < 1 || v > 2958465 || v != std::floor(v)) return false;
        *smallest = any ? std::min(*smallest, v) : v;
        *largest = any ? std::max(*largest, v) : v;
        any = true;
    }
    return any;
}

bool attach_by(ZTSDSHANDLE* input, const std::vector<ByVariable>& by, bool notsorted, std::string& err) {
    DataSet* ds = data_set_of(input);
    if (ds == nullptr || ds->output) {
        err = "BY needs an input data set";
        return false;
    }
    std::vector<DataSet::ByKey> keys;
    for (const ByVariable& b : by) {
        int v = ds->find(b.name);
        if (v < 0) {
            err = "the BY variable " + b.name + " is not in the data set " + ds->display;
            return false;
        }
        keys.push_back({v, b.descending});
    }
    if (ds->engine && !keys.empty() && !notsorted && ds->rows_pending) {
        for (const DataSet::ByKey& k : keys)
            ds->pending_by.push_back(
                {ds->table->variables[static_cast<size_t>(ds->visible[static_cast<size_t>(k.var)])].name,
                 k.descending});
    } else if (ds->engine && !keys.empty() && !notsorted) {
        // the server orders the rows as the host does
        std::vector<ByVariable> columns;
        for (const DataSet::ByKey& k : keys)
            columns.push_back({ds->table->variables[static_cast<size_t>(ds->visible[static_cast<size_t>(k.var)])].name,
                               k.descending});
        auto table = std::make_shared<Table>();
        if (!db::read_member(*ds->engine, ds->member, &columns, *table, err)) return false;
        ds->table = std::move(table);
        set_window(ds);
    }
    ds->by = std::move(keys);
    ds->notsorted = notsorted;
    return true;
}

std::vector<VariableInfo> variables_of(ZTSDSHANDLE* handle) {
    std::vector<VariableInfo> out;
    DataSet* ds = data_set_of(handle);
    if (ds == nullptr) return out;
    if (ds->output) {
        if (ds->record)
            for (const OutColumn& c : ds->record->columns)
                out.push_back({c.var.name, c.var.numeric, c.var.length, c.var.label, c.var.format, ""});
        return out;
    }
    for (size_t i = 0; i < ds->names.size(); ++i) {
        const Variable& v = ds->table->variables[static_cast<size_t>(ds->visible[i])];
        out.push_back({ds->names[i], v.numeric, v.length, v.label, v.format, v.character_because});
    }
    return out;
}

std::string display_name_of(ZTSDSHANDLE* handle) {
    DataSet* ds = data_set_of(handle);
    return ds ? ds->display : std::string();
}

bool data_set_exists(const std::string& lib, const std::string& member) {
    std::string libref, path, err;
    bool exists = false;
    return resolve(lib, member, libref, path, exists, err) && exists;
}

int highest_numbered_member(const std::string& lib, const std::string& prefix) {
    const std::string dir = library_path(lib);
    int highest = 0;
    DIR* d = dir.empty() ? nullptr : ::opendir(dir.c_str());
    if (!d) return 0;
    const std::string want = lower(prefix);
    while (dirent* e = ::readdir(d)) {
        const std::string name = lower(e->d_name);
        if (name.size() <= want.size() + 4 || name.compare(0, want.size(), want) != 0 ||
            name.compare(name.size() - 4, 4, ".csv") != 0)
            continue;
        const std::string digits = name.substr(want.size(), name.size() - want.size() - 4);
        const std::optional<int64_t> n = digits[0] == '0' ? std::nullopt : whole_number(digits, 1, 999999999);
        if (n) highest = std::max(highest, static_cast<int>(*n));
    }
    ::closedir(d);
    return highest;
}

std::string data_set_state(const std::string& lib, const std::string& member) {
    std::string libref, path, err;
    bool exists = false;
    if (!resolve(lib, member, libref, path, exists, err) || !exists) return {};
    std::string state;
    for (const std::string& file : {path, metadata_path(path)}) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) {
            state += "-;";
            continue;
        }
        state += std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
                 std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ";";
    }
    return state;
}

bool member_file_present(const std::string& lib, const std::string& member) {
    const std::string dir = library_path(lib);
    struct stat st {};
    return !dir.empty() && ::stat((dir + "/" + lower(member) + ".csv").c_str(), &st) == 0;
}

std::string last_created_data_set() { return registry().last_created; }

std::vector<ReadDataSet> take_read_data_sets() {
    auto list = std::move(registry().read);
    registry().read.clear();
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<ReadDataSet> out;
    for (auto& [serial, r] : list) {
        // a data set opened more than once in the step is named once, with the most read
        auto same = std::find_if(out.begin(), out.end(), [&](const ReadDataSet& o) { return o.name == r.name; });
        if (same == out.end())
            out.push_back(std::move(r));
        else
            same->rows = std::max(same->rows, r.rows);
    }
    return out;
}

std::vector<WrittenDataSet> take_written_data_sets() {
    auto list = std::move(registry().written);
    registry().written.clear();
    std::stable_sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<WrittenDataSet> out;
    for (auto& [serial, w] : list) out.push_back(std::move(w));
    return out;
}

void close_data_set(ZTSDSHANDLE* handle) {
    if (DataSet* ds = data_set_of(handle)) ds::close(ds, false);
}

void close_utility_files();
void close_external_files(bool step_failed);

void close_all_data_sets(bool step_failed) {
    // the last made first, whatever their addresses: what their closing says, and the
    // order their files take their places in, are then the same whatever the threads
    // allocated before (the set's own order followed the addresses, and was this one
    // only while they fell in buckets of their own)
    std::vector<DataSet*> all(registry().data_sets.begin(), registry().data_sets.end());
    std::sort(all.begin(), all.end(), [](const DataSet* a, const DataSet* b) { return a->serial > b->serial; });
    ds::close_all(all, step_failed);
    // definitions without a data set
    std::vector<OutputRecord*> orphans(registry().output_records.begin(), registry().output_records.end());
    for (OutputRecord* r : orphans)
        if (r->ds == nullptr) {
            unregister_output_record(r);
            delete r;
        }
    std::vector<ReadRecord*> reads(registry().read_records.begin(), registry().read_records.end());
    for (ReadRecord* r : reads) unregister_read_record(r);
    close_external_files(step_failed);
    close_utility_files();
}

bool dump_data_set(const std::string& name, std::ostream& out, std::string& err) {
    DataSetOptions none;
    size_t dot = name.find('.');
    bool is_path =
        name.find('/') != std::string::npos || (name.size() > 4 && lower(name.substr(name.size() - 4)) == ".csv");
    // no run replaces the data set while its rows are read, as none does while it is
    // opened: its folder is locked once it is open (the opening locks it itself). One
    // a run replaced in between is opened again; another file put in its place by
    // something else while the rows are read is found below
    std::optional<FolderLock> lock;
    DataSet* ds = nullptr;
    for (int tries = 3; ds == nullptr; --tries) {
        ZTSDSHANDLE* h = nullptr;
        if (is_path)
            h = open_input_path(name, none, err);
        else if (dot != std::string::npos)
            h = open_input(name.substr(0, dot), name.substr(dot + 1), none, err);
        else
            h = open_input("", name, none, err);
        if (h == nullptr) return false;
        ds = data_set_of(h);
        if (!ds->table || ds->table->path.empty()) break;
        lock.emplace(ds->table->path, false);
        if (tries == 1 || ds->table->changed().empty()) break;
        lock.reset();
        ds->table.reset();
        ds::close(ds, false);
        ds = nullptr;
    }
    if (!ensure_rows(ds)) {
        err = "the rows of " + ds->display + " cannot be read";
        ds::close(ds, false);
        return false;
    }
    // all of it is made before any is printed: rows read from a file that changed
    // meanwhile are no rows of it
    std::ostringstream head;
    head << "Data set " << ds->display << "\n";
    head << "Label: " << ds->label << "\n";
    head << "Observations: " << (ds->end - ds->first) << "\n";
    head << "Variables: " << ds->names.size() << "\n";
    for (size_t i = 0; i < ds->names.size(); ++i) {
        const Variable& v = ds->table->variables[static_cast<size_t>(ds->visible[i])];
        head << "  " << (i + 1) << " " << ds->names[i] << " " << (v.numeric ? "numeric" : "character") << " "
             << v.length;
        if (!v.format.empty()) head << " format=" << v.format;
        if (!v.label.empty()) head << " label=\"" << v.label << "\"";
        head << "\n";
    }
    std::vector<Variable> shown;
    for (size_t i = 0; i < ds->names.size(); ++i) {
        Variable v = ds->table->variables[static_cast<size_t>(ds->visible[i])];
        v.name = ds->names[i];
        shown.push_back(std::move(v));
    }
    CsvWriter w(shown);
    std::string text;
    w.header(text);
    for (int64_t r = ds->first; r < ds->end; ++r) {
        for (size_t i = 0; i < ds->names.size(); ++i) {
            if (ds->is_numeric(static_cast<int>(i)))
                w.number(text, i, ds->num_value(static_cast<int>(i), r));
            else
                w.text(text, i, ds->char_value(static_cast<int>(i), r));
        }
        w.end_row(text);
    }
    const std::string why = ds->table ? ds->table->changed() : std::string();
    if (!why.empty()) {
        err = "the data set " + ds->display + " cannot be shown: the file " + ds->table->path +
              " changed while it was read: " + why;
        // said here, not as a step's input
        ds->table.reset();
        ds::close(ds, false);
        return false;
    }
    out << head.str() << "Rows:\n" << text;
    ds::close(ds, false);
    return true;
}

}  // namespace host

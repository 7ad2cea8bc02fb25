// The series store over two host scratch files: files created and reset per BY
// group, fixed-width records written and read at 64-bit offsets, the blocked
// transposition of one file into the other through a destination buffer of the store
// block size, and the column store of a group's raw rows.
#include "series/store.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "frame/abi/records.h"
#include "frame/host_calls.h"

namespace {

// Keeps matrices of doubles in host scratch files and gives them back by record or by column.
// Record files are reset, written in sequence, and then read by position, replayed in order or
// transposed into a second file. A column store instead buffers raw rows per series and writes
// them in blocks; it must be reset before rows are added and finished before a series is read. The
// block bytes set here bound the transposition buffer and size the column blocks. Host failures
// are reported where they occur and then turned into the function's own return code.
int64_t g_block_bytes = 2097152;
// With 10 columns a record takes 80 bytes, so one read brings 819 records.
constexpr int64_t kTransposeReadBytes = 65536;

// Counted in values per series, not in bytes.
constexpr int64_t kLeastColumnBlock = 512;

// The mask keeps the sign bit and the low 22 bits. Bits 22 to 30 are ignored, while a negative
// status is not taken for the end of the file.
bool is_end_of_file(int status) { return (static_cast<uint32_t>(status) & 0x803FFFFFu) == 0x801u; }

int report(int status) {
    host_report_status(0, status);
    return status;
}

ZTSPOOL* allocator() { return qm::host_record()->default_pool; }

}  // namespace

// A column store takes up a new size only at its next reset; a transposition uses the size in
// force when it starts.
void set_store_block_bytes(int64_t bytes) { g_block_bytes = bytes > 0 ? bytes : 2097152; }

int32_t create_store_files(void** file_a, void** file_b) {
    if (file_a == nullptr || file_b == nullptr) return STORE_NULL;
    ZTSUTILDESC desc{};
    // The name fields are blank-filled rather than zero-terminated, and the type below fills
    // exactly eight characters.
    std::memset(desc.library, ' ', sizeof desc.library);
    desc.member_length = 0;
    std::memset(desc.member, ' ', sizeof desc.member);
    std::memcpy(desc.member_type, "UTILITY ", 8);
    desc.flags = ZDS_UTILITY_CREATE_FLAGS;
    int st = host_utility_create(file_a, static_cast<void*>(&desc));
    // Only a negative status fails a create or a close; for positioning, reading and writing any
    // nonzero status does.
    if (st < 0) {
        report(st);
        return STORE_FAILED;
    }
    st = host_utility_create(file_b, static_cast<void*>(&desc));
    if (st < 0) {
        report(st);
        return STORE_FAILED;
    }
    return STORE_OK;
}

int32_t reset_store_file(void* file) {
    if (file == nullptr) return STORE_NULL;
    int st = host_utility_position(file, int64_t{0});
    if (st == 0) st = host_utility_position(file, int64_t{-2});
    if (st != 0) {
        report(st);
        return STORE_FAILED;
    }
    return STORE_OK;
}

// Writes at the file's current position, so records follow one another in the order of the calls.
// The length is formed in 64 bits.
int32_t write_store_record(void* file, int32_t n, const double* values) {
    if (file == nullptr || values == nullptr || n < 1) return STORE_NULL;
    int st = host_utility_write(file, static_cast<const void*>(values), int64_t{n} * 8);
    if (st != 0) {
        report(st);
        return STORE_FAILED;
    }
    return STORE_OK;
}

int32_t read_store_record(void* file, int64_t r, int32_t n, double* buffer) {
    if (file == nullptr || buffer == nullptr || r < -1 || n < 1) return STORE_FAILED;
    // An r of -1 skips the positioning and reads the record that comes next. Otherwise the offset
    // assumes records of one width: r = 3 with n = 5 starts at byte 120.
    if (r >= 0) {
        int st = host_utility_position(file, r * n * 8);
        if (st != 0) {
            report(st);
            return STORE_NULL;
        }
    }
    int st = host_utility_read(file, static_cast<void*>(buffer), int64_t{n} * 8);
    if (st != 0) {
        report(st);
        return STORE_FAILED;
    }
    return STORE_OK;
}

// Each pass reads the whole source but keeps only f of its columns, gathered in `block` as
// complete destination records. With 3 rows, 5 columns and f = 2, three passes write 2, 2 and 1
// records of 3 values.
int transpose_store_file(void* source, void* destination, int64_t rows, int64_t columns) {
    if (source == nullptr || destination == nullptr || rows < 1 || columns < 1) return STORE_BAD_ARGS;
    int st = host_utility_position(destination, int64_t{0});
    if (st == 0) st = host_utility_position(destination, int64_t{-2});
    if (st != 0) {
        report(st);
        return STORE_HOST;
    }
    ZTSPOOL* pool = allocator();
    const int64_t record_bytes = columns * 8;
    // the source is read a run of records at a time
    int64_t run = kTransposeReadBytes / record_bytes;
    // A record wider than the read size is still read whole, one at a time.
    if (run < 1) run = 1;
    if (run > rows) run = rows;
    auto* record = static_cast<double*>(pool_alloc(pool, run * record_bytes, POOL_HOST_BLOCK));
    if (record == nullptr) {
        host_note_memory_shortfall(16 * columns);
        return STORE_MEMORY;
    }
    const int64_t b = rows * 8;
    int64_t per_pass = columns * b;
    // The cap never falls below one destination record, so f is at least 1. With the default
    // block, 100000 rows and 10 columns, b is 800000, f is 2 and there are 5 passes.
    int64_t cap = g_block_bytes > b ? g_block_bytes : b;
    if (cap < per_pass) per_pass = cap;
    int64_t f = per_pass / b;
    if (f > columns) f = columns;
    const int64_t passes = f > 0 ? (columns + f - 1) / f : 0;
    if (passes < 1) {
        host_note_memory_shortfall(b);
        pool_free(pool, record, 0);
        return STORE_MEMORY;
    }
    auto* block = static_cast<double*>(pool_alloc(pool, f * b, POOL_HOST_BLOCK));
    if (block == nullptr) {
        host_note_memory_shortfall(f * b);
        pool_free(pool, record, 0);
        return STORE_MEMORY;
    }
    // Usable only from here on, when both buffers exist; the earlier exits free what they hold
    // themselves.
    auto fail = [&](int code) {
        pool_free(pool, block, 0);
        pool_free(pool, record, 0);
        return code;
    };
    for (int64_t q = 0; q < passes; ++q) {
        const int64_t c0 = q * f;
        const int64_t m = (columns < c0 + f ? columns : c0 + f) - c0;
        // Every pass needs all rows again, so the source goes back to its first record.
        st = host_utility_position(source, int64_t{0});
        if (st != 0) {
            report(st);
            return fail(STORE_HOST);
        }
        for (int64_t i0 = 0; i0 < rows; i0 += run) {
            const int64_t k = rows - i0 < run ? rows - i0 : run;
            st = host_utility_read(source, static_cast<void*>(record), k * record_bytes);
            if (st != 0) {
                report(st);
                // An end of file here means the source holds fewer than `rows` records, which is
                // told apart from a host failure.
                return fail(is_end_of_file(st) ? STORE_FAILED : STORE_HOST);
            }
            for (int64_t j = 0; j < m; ++j) {
                const double* from = record + c0 + j;
                double* to = block + i0 + j * rows;
                // Source row i0 + i, column c0 + j lands at place i0 + i of the j-th record in the
                // block.
                for (int64_t i = 0; i < k; ++i) to[i] = from[i * columns];
            }
        }
        // No positioning is needed: the passes take the columns in ascending order, so the writes
        // follow one another.
        st = host_utility_write(destination, static_cast<const void*>(block), m * b);
        if (st != 0) {
            report(st);
            return fail(STORE_HOST);
        }
    }
    pool_free(pool, block, 0);
    pool_free(pool, record, 0);
    // The destination is left at its start, ready to be read; the source gets the same two
    // positioning calls as in reset_store_file.
    st = host_utility_position(destination, int64_t{0});
    if (st == 0) st = host_utility_position(source, int64_t{0});
    if (st == 0) st = host_utility_position(source, int64_t{-2});
    if (st != 0) {
        report(st);
        return STORE_HOST;
    }
    return STORE_OK;
}

// Reads the records in file order and lets the callback decide on each: 1 skips the row, a greater
// value ends the replay as a success, and anything else lets the row be written. Without a
// callback every row is written. Returns 0 on success and 1 on failure.
int32_t replay_store_records(ZTSDSHANDLE* handle, ZTSDSREC* record, void* file, void* context, int32_t columns,
                             double* row, ZTSREPLAYFN callback) {
    if (file == nullptr || row == nullptr || columns < 1) return 1;
    int st = host_utility_position(file, int64_t{0});
    if (st != 0) {
        report(st);
        return 1;
    }
    int32_t index = -1;
    for (;;) {
        st = host_utility_read(file, static_cast<void*>(row), int64_t{columns} * 8);
        if (st != 0) {
            // The number of records is not passed in, so the end of the file is the normal way
            // out.
            if (is_end_of_file(st)) return 0;
            report(st);
            return 1;
        }
        if (callback != nullptr) {
            // Skipped rows are counted too, so the index is the record's place in the file.
            ++index;
            int32_t r = callback(context, index, columns, row);
            if (r == 1) continue;
            if (r > 1) return 0;
        }
        if (record != nullptr) zds_transfer(record);
        if (handle != nullptr) {
            // zds_write takes the handle's address; the copy keeps any change to it out of the
            // next row.
            ZTSDSHANDLE* field = handle;
            zds_write(&field, nullptr);
        }
    }
}

int32_t close_store_files(void* file_a, void* file_b) {
    if (file_a == nullptr || file_b == nullptr) return STORE_NULL;
    int32_t result = STORE_OK;
    int st = host_utility_close(file_a, 1);
    if (st < 0) {
        report(st);
        result = STORE_FAILED;
    }
    // The second file is closed even when the first close failed; the first failure decides what
    // is reported.
    st = host_utility_close(file_b, 1);
    if (st < 0 && result == STORE_OK) {
        report(st);
        result = STORE_FAILED;
    }
    return result;
}

// Only records the file and the dimensions. The buffers are sized by reset_column_store, which
// must run before rows are added.
ColumnStore* open_column_store(void* file, int32_t series, int32_t slack) {
    if (file == nullptr || series < 1) return nullptr;
    auto* store = new (std::nothrow) ColumnStore;
    if (store == nullptr) return nullptr;
    store->file = file;
    store->series = series;
    store->slack = slack > 0 ? slack : 1;
    return store;
}

void free_column_store(ColumnStore* store) { delete store; }

int32_t reset_column_store(ColumnStore* store) {
    if (store == nullptr) return STORE_NULL;
    // the store block is shared by the series, yet never so small that the file is
    // read and written in pieces of a few values (unless the block bytes say so)
    const int64_t n = store->series;
    // With the default block bytes, 100 series get 2621 values each; 1000 series would get 262 and
    // are raised to 512.
    int64_t block = std::max(g_block_bytes / (8 * n), std::min(kLeastColumnBlock, g_block_bytes / 16));
    // A block of 0 would keep the write loop in add_column_rows from ending and make
    // read_column_series divide by 0.
    if (block < 1) block = 1;
    // The buffers are kept from group to group while the block size is unchanged; old values in
    // them do no harm, as `buffered` restarts at 0.
    if (block != store->block || store->buffers.empty()) {
        store->block = block;
        store->buffers.assign(static_cast<size_t>(n * (block + store->slack)), 0.0);
    }
    store->rows = store->blocks = store->buffered = 0;
    store->failed = store->finished = false;
    return reset_store_file(store->file);
}

namespace {

// Writes `count` values of every series' buffer from its value `first` at `offset`
// bytes, series after series; the number of writes that failed.
int32_t write_columns(ColumnStore* store, int64_t offset, int64_t count, int64_t first) {
    int32_t failures = 0;
    const int64_t stride = store->block + store->slack;
    for (int32_t j = 0; j < store->series; ++j) {
        int st = host_utility_position(store->file, offset + j * count * 8);
        if (st == 0) st = host_utility_write(store->file, store->buffers.data() + j * stride + first, count * 8);
        // A failed write does not stop the other series, but it marks the store as failed until
        // the next reset, so finish_column_store reports it.
        if (st != 0) {
            report(st);
            ++failures;
        }
    }
    if (failures != 0) store->failed = true;
    return failures;
}

}  // namespace

int32_t add_column_rows(ColumnStore* store, const double* rows, int32_t count) {
    if (rows == nullptr || count < 1) return 0;
    if (store == nullptr) return count;  // no store: not one of the rows is kept
    if (count > store->slack) {
        // in pieces the buffers' slack takes
        int32_t failures = 0;
        // With a slack of 8, 20 rows go in as 8, 8 and 4; each piece fits, so the recursion is one
        // level deep.
        const int32_t piece = static_cast<int32_t>(store->slack);
        for (int32_t first = 0; first < count; first += piece)
            failures += add_column_rows(store, rows + static_cast<int64_t>(first) * store->series,
                                        std::min(piece, count - first));
        return failures;
    }
    const int32_t n = store->series;
    const int64_t stride = store->block + store->slack;
    // Fewer than `block` rows are buffered between calls, so a buffer of block + slack values has
    // room for up to `slack` more.
    double* to = store->buffers.data() + store->buffered;
    for (int32_t j = 0; j < n; ++j) {
        double* column = to + j * stride;
        const double* from = rows + j;
        // The incoming rows lie one after another, so a series' values are n doubles apart.
        for (int32_t i = 0; i < count; ++i) column[i] = from[static_cast<int64_t>(i) * n];
    }
    store->buffered += count;
    store->rows += count;
    // each whole block row to the file, and the rows past them to the buffers' start
    int32_t failures = 0;
    int64_t done = 0;
    // With a block of 4 and 9 rows buffered, two block rows are written, from values 0 and 4, and
    // one row is left over.
    for (; store->buffered - done >= store->block; done += store->block, ++store->blocks)
        failures += write_columns(store, store->blocks * n * store->block * 8, store->block, done);
    if (done == 0) return failures;
    store->buffered -= done;
    if (store->buffered > 0)
        for (int32_t j = 0; j < n; ++j) {
            double* column = store->buffers.data() + j * stride;
            // Each series keeps its leftover values at the start of its own stretch, where the
            // next rows are appended.
            std::memmove(column, column + done, static_cast<size_t>(store->buffered) * 8);
        }
    return failures;
}

int32_t finish_column_store(ColumnStore* store) {
    if (store == nullptr) return STORE_FAILED;
    // The leftover rows form a shorter last block in which each series takes only `buffered`
    // values. The finished flag keeps a second call from writing it again.
    if (!store->finished && store->buffered > 0)
        write_columns(store, store->blocks * store->series * store->block * 8, store->buffered, 0);
    store->finished = true;
    return store->failed ? STORE_FAILED : STORE_OK;
}

int32_t read_column_series(const ColumnStore* store, int32_t j, int64_t rows, double* values) {
    // The row count must match what was added, because it determines where the short last block
    // begins and how wide its parts are.
    if (store == nullptr || values == nullptr || j < 0 || j >= store->series || rows != store->rows || !store->finished)
        return STORE_FAILED;
    const int64_t n = store->series;
    const int64_t k = store->block;
    const int64_t whole = rows / k;
    const int64_t tail = rows - whole * k;
    auto read_at = [&](int64_t offset, int64_t count, double* to) {
        int st = host_utility_position(store->file, offset);
        if (st == 0) st = host_utility_read(store->file, static_cast<void*>(to), count * 8);
        if (st != 0) report(st);
        return st == 0;
    };
    // For 3 series, blocks of 4, 10 rows and j = 1, the whole blocks start at values 4 and 16 of
    // the file.
    for (int64_t b = 0; b < whole; ++b)
        if (!read_at((b * n + j) * k * 8, k, values + b * k)) return STORE_FAILED;
    // In the same example the short block starts at value 24 with 2 values per series, so this
    // one's tail is read from value 26.
    if (tail > 0 && !read_at((whole * n * k + j * tail) * 8, tail, values + whole * k)) return STORE_FAILED;
    return STORE_OK;
}

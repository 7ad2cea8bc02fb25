// The series store over two host scratch files: files created and reset per BY
// group, fixed-width records written and read at 64-bit offsets, and the blocked
// transposition of one file into the other through a destination buffer of the store
// block size.
#include "series/store.h"

#include <cstring>

#include "frame/abi/records.h"
#include "frame/host_calls.h"

namespace {

int64_t g_block_bytes = 2097152;
constexpr int64_t kTransposeReadBytes = 65536;

bool is_end_of_file(int status) { return (static_cast<uint32_t>(status) & 0x803FFFFFu) == 0x801u; }

int report(int status) {
    host_report_status(0, status);
    return status;
}

ZTSPOOL* allocator() { return qm::host_record()->default_pool; }

}  // namespace

void set_store_block_bytes(int64_t bytes) { g_block_bytes = bytes > 0 ? bytes : 2097152; }

int32_t create_store_files(void** file_a, void** file_b) {
    if (file_a == nullptr || file_b == nullptr) return STORE_NULL;
    ZTSUTILDESC desc{};
    std::memset(desc.library, ' ', sizeof desc.library);
    desc.member_length = 0;
    std::memset(desc.member, ' ', sizeof desc.member);
    std::memcpy(desc.member_type, "UTILITY ", 8);
    desc.flags = ZDS_UTILITY_CREATE_FLAGS;
    int st = host_utility_create(file_a, static_cast<void*>(&desc));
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

int32_t write_store_record(void* file, int32_t n, const double* values) {
    if (file == nullptr || values == nullptr || n < 1) return STORE_NULL;
    int st = host_utility_write(file, static_cast<const void*>(values), int64_t{n} * 8);
    if (st != 0) {
        report(st);
        return STORE_FAILED;
    }
    return STORE_OK;
}

int32_t write_store_rows(void* file, int32_t n, int32_t rows, const double* values) {
    if (file == nullptr || values == nullptr || n < 1 || rows < 1) return STORE_NULL;
    return host_utility_write(file, static_cast<const void*>(values), int64_t{n} * rows * 8) == 0 ? STORE_OK
                                                                                                  : STORE_FAILED;
}

int32_t read_store_record(void* file, int64_t r, int32_t n, double* buffer) {
    if (file == nullptr || buffer == nullptr || r < -1 || n < 1) return STORE_FAILED;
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
    if (run < 1) run = 1;
    if (run > rows) run = rows;
    auto* record = static_cast<double*>(pool_alloc(pool, run * record_bytes, POOL_HOST_BLOCK));
    if (record == nullptr) {
        host_note_memory_shortfall(16 * columns);
        return STORE_MEMORY;
    }
    const int64_t b = rows * 8;
    int64_t per_pass = columns * b;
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
    auto fail = [&](int code) {
        pool_free(pool, block, 0);
        pool_free(pool, record, 0);
        return code;
    };
    for (int64_t q = 0; q < passes; ++q) {
        const int64_t c0 = q * f;
        const int64_t m = (columns < c0 + f ? columns : c0 + f) - c0;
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
                return fail(is_end_of_file(st) ? STORE_FAILED : STORE_HOST);
            }
            for (int64_t j = 0; j < m; ++j) {
                const double* from = record + c0 + j;
                double* to = block + i0 + j * rows;
                for (int64_t i = 0; i < k; ++i) to[i] = from[i * columns];
            }
        }
        st = host_utility_write(destination, static_cast<const void*>(block), m * b);
        if (st != 0) {
            report(st);
            return fail(STORE_HOST);
        }
    }
    pool_free(pool, block, 0);
    pool_free(pool, record, 0);
    st = host_utility_position(destination, int64_t{0});
    if (st == 0) st = host_utility_position(source, int64_t{0});
    if (st == 0) st = host_utility_position(source, int64_t{-2});
    if (st != 0) {
        report(st);
        return STORE_HOST;
    }
    return STORE_OK;
}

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
            if (is_end_of_file(st)) return 0;
            report(st);
            return 1;
        }
        if (callback != nullptr) {
            ++index;
            int32_t r = callback(context, index, columns, row);
            if (r == 1) continue;
            if (r > 1) return 0;
        }
        if (record != nullptr) zds_transfer(record);
        if (handle != nullptr) {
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
    st = host_utility_close(file_b, 1);
    if (st < 0 && result == STORE_OK) {
        report(st);
        result = STORE_FAILED;
    }
    return result;
}

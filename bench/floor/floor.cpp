// The floor of the accumulation bench: the least a program can do for the base job
// of bench/peers.sh (daily rows "store,date,qty,amount" of bench/daily_rows.awk to
// monthly sums of both series), one loop over the mapped file. Each thread takes a
// stretch of whole (store, month) cells, so that every sum is added in row order
// and the monthly rows are, bit for bit, the OUT= of bench/daily_total.vm:
//
//   vm_floor INPUT OUTPUT THREADS
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// The start of the row after the one p is in.
const char* next_row(const char* p, const char* end) {
    const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
    return nl ? static_cast<const char*>(nl) + 1 : end;
}

// A row's cell key: the store and the date's year and month ("A,2000-01").
std::string_view cell_key(const char* row, const char* end) {
    const void* comma = std::memchr(row, ',', static_cast<size_t>(end - row));
    if (!comma) return {};
    const char* date = static_cast<const char*>(comma) + 1;
    return end - date >= 7 ? std::string_view(row, static_cast<size_t>(date + 7 - row)) : std::string_view();
}

// The first row at or after p that begins a new cell.
const char* cell_start(const char* p, const char* begin, const char* end) {
    if (p <= begin) return begin;
    const char* row = next_row(p - 1, end);
    if (row >= end) return end;
    const std::string_view key = cell_key(row, end);
    while (row < end && cell_key(row, end) == key) row = next_row(row, end);
    return row;
}

void put_number(std::string& out, double v) {
    char text[32];
    const auto r = std::to_chars(text, text + sizeof text, v);
    out.append(text, r.ptr);
}

constexpr double kPowers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// A decimal number at p ([-]digits[.digits], 15 digits at most: the digits as a whole
// number over a power of ten, both exact, so the one division rounds correctly, as
// the CSV reader's own quick road reads it), else through from_chars; its end.
const char* read_number(const char* p, const char* e, double& v) {
    const char* start = p;
    const bool negative = p < e && *p == '-';
    if (negative) ++p;
    uint64_t m = 0;
    int digits = 0, decimals = 0;
    for (; p < e && static_cast<unsigned>(*p - '0') <= 9; ++p, ++digits) m = 10 * m + static_cast<unsigned>(*p - '0');
    if (p < e && *p == '.')
        for (++p; p < e && static_cast<unsigned>(*p - '0') <= 9; ++p, ++digits, ++decimals)
            m = 10 * m + static_cast<unsigned>(*p - '0');
    if (digits == 0 || digits > 15 || (p < e && *p != ',' && *p != '\n')) {
        const auto r = std::from_chars(start, e, v);
        return r.ptr;
    }
    v = static_cast<double>(m);
    if (decimals > 0) v /= kPowers[decimals];
    if (negative) v = -v;
    return p;
}

// The monthly rows of the whole cells of [from, to), one pass over the bytes.
void accumulate(const char* from, const char* to, std::string& out) {
    std::string_view key;
    double qty = 0, amount = 0;
    auto emit = [&] {
        if (key.empty()) return;
        out.append(key);
        out.append("-01,");
        put_number(out, qty);
        out.push_back(',');
        put_number(out, amount);
        out.push_back('\n');
    };
    for (const char* p = from; p < to;) {
        const char* row = p;
        while (p < to && *p != ',') ++p;
        // the store, the date's year and month
        if (to - p < 13) break;
        const std::string_view k(row, static_cast<size_t>(p + 8 - row));
        if (k != key) {
            emit();
            key = k;
            qty = amount = 0;
        }
        double q = 0, a = 0;
        p = read_number(p + 12, to, q);
        if (p < to && *p == ',') p = read_number(p + 1, to, a);
        qty += q;
        amount += a;
        while (p < to && *p != '\n') ++p;
        ++p;
    }
    emit();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: vm_floor INPUT OUTPUT THREADS\n");
        return 2;
    }
    const int threads = std::max(1, std::atoi(argv[3]));
    const int fd = ::open(argv[1], O_RDONLY);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    const size_t size = static_cast<size_t>(st.st_size);
    const char* data =
        size ? static_cast<const char*>(::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0)) : "";
    if (data == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    const char* end = data + size;
    const char* body = next_row(data, end);  // after the header
    std::vector<const char*> cuts{body};
    for (int t = 1; t < threads; ++t) cuts.push_back(cell_start(body + (end - body) * t / threads, cuts.back(), end));
    cuts.push_back(end);
    std::vector<std::string> parts(static_cast<size_t>(threads));
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&, t] { accumulate(cuts[t], std::max(cuts[t], cuts[t + 1]), parts[t]); });
    for (std::thread& w : workers) w.join();
    FILE* out = std::fopen(argv[2], "wb");
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    std::fputs("store,date,qty,amount\n", out);
    for (const std::string& p : parts) std::fwrite(p.data(), 1, p.size(), out);
    return std::fclose(out) == 0 ? 0 : 1;
}

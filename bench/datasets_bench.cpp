// Reading a large numeric CSV data set through the data set services: open (which
// reads and decodes the file), then every row advanced and filled into bound
// buffers.  Counters: bytes and rows per second, and the process's peak resident
// memory (VmHWM) after the run.  Then the writer's side alone, on one thread:
// rows of a seasonal decomposition's output (three character cells, a date, a
// season, four components of full precision) formatted to CSV text, and the
// shortest text of such components.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "frame/abi/dshandle.h"
#include "frame/abi/entry.h"
#include "frame/host_calls.h"
#include "host/dataset/datasets.h"
#include "host/dataset/write_behind.h"
#include "host/host.h"
#include "host/log.h"

namespace {

namespace fs = std::filesystem;

constexpr int kColumns = 10;
constexpr int64_t kRows = 1200000;  // about 110 MB of text

struct BenchData {
    fs::path dir;
    int64_t bytes = 0;
    std::unique_ptr<host::Host> host;

    BenchData() {
        host = std::make_unique<host::Host>();
        host::log().set_sink(nullptr);
        // static because the module is handed its address, which has to stay valid after this
        // constructor returns.
        static int cookie;
        mcn_main(host->record(), &cookie);
        dir = fs::temp_directory_path() / ("vmbench-ds-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::string err;
        host::set_work_library(dir.string(), err);
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> u(-1e5, 1e5);
        std::ofstream out(dir / "big.csv", std::ios::binary);
        std::string line;
        // Builds the header x0,x1,...,x9: the comma comes before each name but the first.
        for (int j = 0; j < kColumns; ++j) line += (j ? ",x" : "x") + std::to_string(j);
        out << line << "\n";
        char buf[64];
        for (int64_t i = 0; i < kRows; ++i) {
            line.clear();
            for (int j = 0; j < kColumns; ++j) {
                std::snprintf(buf, sizeof buf, "%.3f", u(rng));
                if (j) line.push_back(',');
                line += buf;
            }
            line.push_back('\n');
            out << line;
        }
        // Closed before the copy and the size below: rows still in the stream's buffer would be
        // missing from both.
        out.close();
        fs::copy_file(dir / "big.csv", dir / "bigmeta.csv");
        std::ofstream meta(dir / "bigmeta.meta.json");
        meta << "{\"label\":\"\",\"variables\":[";
        for (int j = 0; j < kColumns; ++j) meta << (j ? "," : "") << "{\"name\":\"x" << j << "\",\"type\":\"numeric\"}";
        meta << "]}";
        // The size of big.csv serves for bigmeta.csv too, which is a byte-for-byte copy.
        bytes = static_cast<int64_t>(fs::file_size(dir / "big.csv"));
    }
    // The body runs before the members are destroyed, so the data sets are closed while the host
    // still exists and before their folder goes.
    ~BenchData() {
        host::close_all_data_sets(false);
        fs::remove_all(dir);
    }
};

// Built at the first call, so a run filtered to the formatting benchmarks does not write the large
// files.
BenchData& data() {
    static BenchData d;
    return d;
}

// Reads the first word of each line and drops the rest until the VmHWM: line, whose number is in
// kB; 0 when there is none. The mark covers the whole process so far, so a later benchmark's
// figure includes the peak of the earlier ones.
int64_t peak_rss_kb() {
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmHWM:") {
            int64_t kb = 0;
            in >> kb;
            return kb;
        }
        std::getline(in, key);
    }
    return 0;
}

// The files are made by data() ahead of the loop and so are not timed; opening, binding, reading
// and closing are.
void read_all(benchmark::State& state, const char* member) {
    BenchData& d = data();
    int64_t rows = 0;
    for (auto _ : state) {
        std::string err;
        ZTSDSHANDLE* h = host::open_input("", member, host::DataSetOptions{}, err);
        if (h == nullptr) {
            state.SkipWithError(err.c_str());
            return;
        }
        void* rec = nullptr;
        host_ds_read_record_create(static_cast<void*>(h), kColumns, &rec);
        double values[kColumns];
        // Columns are numbered from 1 here, the buffers from 0: column 1 fills values[0]. The
        // binds have to come between the record's create and end calls.
        for (int j = 0; j < kColumns; ++j) host_ds_read_bind(rec, j + 1, 0, &values[j], 8, 8, 0, 0);
        host_ds_read_record_end(rec);
        ZTSDSCTL ctl{};
        ctl.handle = h;
        ctl.record = static_cast<ZTSDSREC*>(rec);
        double sum = 0;
        host_ds_next_by_group(static_cast<void*>(h));
        while (zds_advance(&ctl)) {
            zds_fill(ctl.record);
            // One column is enough to give the loop a result; DoNotOptimize below keeps the sum
            // from being discarded.
            sum += values[0];
            ++rows;
        }
        benchmark::DoNotOptimize(sum);
        host::close_data_set(h);
    }
    state.SetBytesProcessed(state.iterations() * d.bytes);
    // rows has already added up over the iterations, unlike d.bytes, which is the size of one pass
    // and is multiplied above.
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MB"] = static_cast<double>(peak_rss_kb()) / 1024.0;
    state.counters["file_MB"] = static_cast<double>(d.bytes) / 1e6;
}

void BM_ReadNumericCsvWithMetadata(benchmark::State& state) { read_all(state, "bigmeta"); }
void BM_ReadNumericCsvInferred(benchmark::State& state) { read_all(state, "big"); }

BENCHMARK(BM_ReadNumericCsvWithMetadata)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ReadNumericCsvInferred)->Unit(benchmark::kMillisecond)->Iterations(3);

// Twenty years of months for each of 200 series: the images of the rows and the
// cells the writer reads them through.
struct DecompositionRows {
    // 118 bytes: group at 0, _NAME_ at 6, _MODE_ at 38, then six doubles from 70.
    static constexpr size_t kRowBytes = 6 + 32 + 32 + 6 * 8;
    std::vector<host::ds::Variable> variables;
    std::vector<host::ds::RowCell> cells;
    std::vector<uint8_t> images;
    size_t rows = 0;

    DecompositionRows() {
        const char* names[] = {"group", "_NAME_", "_MODE_", "date", "_SEASON_", "TCC", "SC", "IC", "SA"};
        size_t offset = 0;
        for (const char* name : names) {
            host::ds::Variable v;
            v.name = name;
            // The offset decides type and length: 0 gives 6 characters, 6 and 38 give 32 each, and
            // 70 onwards gives 8-byte numbers, the last at 110.
            v.numeric = offset >= 70;
            v.length = offset == 0 ? 6 : offset < 70 ? 32 : 8;
            if (v.name == "date") v.format = "MONYY7.";
            cells.push_back({offset, v.numeric, static_cast<size_t>(v.length)});
            offset += static_cast<size_t>(v.length);
            variables.push_back(v);
        }
        std::mt19937_64 rng(11);
        std::uniform_real_distribution<double> level(100, 5000), factor(0.6, 1.4);
        for (int s = 0; s < 200; ++s) {
            // Drawn once a series, so the twelve factors repeat each year, while trend and
            // irregular are drawn for each row.
            double seasonal[12];
            for (double& f : seasonal) f = factor(rng);
            for (int m = 0; m < 240; ++m) {
                // Starts as blanks, so the character cells are padded to their full length after
                // the short texts copied in.
                std::vector<uint8_t> row(kRowBytes, ' ');
                char group[7];
                std::snprintf(group, sizeof group, "G%05d", s);
                std::memcpy(row.data(), group, 6);
                row[6] = static_cast<uint8_t>("abc"[s % 3]);
                std::memcpy(row.data() + 38, "MULT", 4);
                const double trend = level(rng), irregular = factor(rng);
                // In the order of the names from date to SA. The date is floored to a whole
                // number: m = 1 gives 14640 from 14640.4375.
                const double numbers[] = {std::floor(14610.0 + m * 30.4375),
                                          static_cast<double>(m % 12 + 1),
                                          trend,
                                          seasonal[m % 12],
                                          irregular,
                                          trend * irregular};
                // Copied as bytes because offset 70 is not a multiple of 8, so the doubles are not
                // aligned in the image.
                std::memcpy(row.data() + 70, numbers, sizeof numbers);
                images.insert(images.end(), row.begin(), row.end());
                ++rows;
            }
        }
    }
};

void BM_FormatDecompositionRows(benchmark::State& state) {
    // static, so that repeated calls of this function while the iteration count is being settled
    // reuse the 48000 rows.
    static DecompositionRows d;
    const size_t room = host::ds::row_room(d.cells);
    host::ds::TextBuffer text;
    size_t bytes = 0;
    for (auto _ : state) {
        host::ds::CsvWriter w(d.variables);
        text.clear();
        // Room for all rows is asked for once; format_row then returns where the next row starts,
        // and end_at sets the text's real end, which size() needs.
        char* p = text.room(d.rows * room);
        for (size_t r = 0; r < d.rows; ++r)
            p = host::ds::format_row(w, p, d.images.data() + r * DecompositionRows::kRowBytes, d.cells);
        text.end_at(p);
        bytes += text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["rows_per_s"] = benchmark::Counter(
        static_cast<double>(d.rows) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_ShortestTextOfComponents(benchmark::State& state) {
    std::mt19937_64 rng(12);
    std::uniform_real_distribution<double> u(0.5, 5000);
    std::vector<double> values(1 << 16);
    for (double& v : values) v = u(rng);
    char buf[32];
    size_t bytes = 0;
    for (auto _ : state) {
        // to_chars without a format or precision writes the shortest text that reads back as the
        // same double, with no terminating null, so the length is the returned pointer less buf.
        for (double v : values) bytes += static_cast<size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf);
        benchmark::DoNotOptimize(buf);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    state.counters["numbers_per_s"] = benchmark::Counter(
        static_cast<double>(values.size()) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_FormatDecompositionRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShortestTextOfComponents)->Unit(benchmark::kMicrosecond);

}  // namespace

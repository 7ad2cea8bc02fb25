// Shared set-up of the data set tests: a host with the module bound, a fresh WORK
// folder, and small helpers that write and read data sets through the services.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/abi/dshandle.h"
#include "frame/abi/missing.h"
#include "frame/abi/vardesc.h"
#include "frame/host_calls.h"
#include "host/dataset/datasets.h"
#include "host/messages/issued.h"
#include "support/test_host.h"

namespace dstest {

namespace fs = std::filesystem;

// Lets a NaN match itself and tells -0.0 from 0.0, neither of which == does.
inline uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

// googletest builds a new object of this class for each test, so every test starts with its own
// host and an empty folder that serves as the WORK library.
class DataSetTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running side by side apart, and the serial number
        // keeps the tests within one process apart.
        dir_ = fs::temp_directory_path() / ("vmds-" + std::to_string(::getpid()) + "-" + std::to_string(++serial_));
        // An earlier process with the same id may have ended without its TearDown and left files
        // here.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        std::string err;
        ASSERT_TRUE(host::set_work_library(dir_.string(), err)) << err;
        // Issued messages are read through a free function, not through host_, so those of an
        // earlier test could otherwise show up in this one.
        host::clear_issued_messages();
    }
    void TearDown() override {
        // Closing comes first, because a test that stopped at a failed ASSERT may have left data
        // sets open in the folder that is deleted last.
        host::close_all_data_sets(false);
        host::clear_libraries();
        fs::remove_all(dir_);
    }

    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    void write_file(const std::string& name, const std::string& text) const {
        // Binary mode keeps line ends such as "\r\n" exactly as given. The temporary stream is
        // closed at the end of the statement, so the file is complete when the method returns.
        std::ofstream(path(name), std::ios::binary) << text;
    }
    // A file that cannot be opened gives an empty text, just as an empty file does; exists() tells
    // the two apart.
    std::string read_file(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    bool exists(const std::string& name) const { return fs::exists(dir_ / name); }
    std::string log() const { return host_.log(); }
    // Texts of the numbered messages issued so far, "900/2 ..." form.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& m : host::issued_messages())
            out.push_back(std::to_string(m.catalogue) + "/" + std::to_string(m.number) + " " + m.text);
        return out;
    }

    // Built before SetUp and destroyed after TearDown, so the host calls in both run while it
    // exists.
    vmtest::TestHost host_;
    fs::path dir_;
    static inline int serial_ = 0;
};

// A column to write: numeric (value per row) or character (text per row).
struct ColumnSpec {
    std::string name;
    bool numeric = true;
    // Used for character columns only; write_data_set gives numeric ones 8 bytes.
    int length = 8;
    std::string label;
    std::string format;  // format name, e.g. "DATE"
    int width = 0;
    int decimals = 0;
    // Only the vector that matches the column's kind is read. The first column sets the row count,
    // so the others need at least as many values.
    std::vector<double> numbers;
    std::vector<std::string> texts;
};

// Writes a data set through the definition and row services and closes it.
inline void write_data_set(const std::string& member, const std::vector<ColumnSpec>& cols,
                           const std::string& label = "") {
    // The ASSERT macros need a void function and leave only this one, so a caller carries on after
    // a failure here.
    std::string err;
    ZTSDSHANDLE* h = host::create_output("", member, host::DataSetOptions{}, err);
    ASSERT_NE(h, nullptr) << err;
    void* list = nullptr;
    ASSERT_EQ(host_ds_define_begin(static_cast<void*>(h), static_cast<int>(cols.size()), 32, &list), 0);
    // The services get the addresses of these buffers once, when the variables are added, and each
    // row is then written into the same memory. Neither vector may be resized after that point.
    std::vector<double> nums(cols.size());
    std::vector<std::vector<char>> texts(cols.size());
    for (size_t j = 0; j < cols.size(); ++j) {
        ZTSVARDESC d;
        host_ds_variable_init(static_cast<void*>(&d));
        d.name = cols[j].name.data();
        d.name_length = static_cast<int16_t>(cols[j].name.size());
        d.label = cols[j].label.data();
        d.label_length = static_cast<int16_t>(cols[j].label.size());
        d.type = cols[j].numeric ? VARTYPE_NUMERIC : VARTYPE_CHARACTER;
        d.length = cols[j].numeric ? 8 : cols[j].length;
        if (!cols[j].format.empty()) {
            d.format_name = cols[j].format.data();
            d.format_name_length = static_cast<int16_t>(cols[j].format.size());
            d.format_width = static_cast<int16_t>(cols[j].width);
            d.format_decimals = static_cast<int16_t>(cols[j].decimals);
        }
        texts[j].assign(static_cast<size_t>(d.length), ' ');
        void* buffer = cols[j].numeric ? static_cast<void*>(&nums[j]) : static_cast<void*>(texts[j].data());
        ASSERT_EQ(host_ds_variable_add(list, static_cast<void*>(&d), 0, buffer, d.length, 0, 0), 0) << cols[j].name;
    }
    if (!label.empty()) {
        // The label travels as a 2-byte length followed by its characters without a terminating
        // null, so "Sales" takes 7 bytes.
        std::vector<char> rec(2 + label.size());
        int16_t n = static_cast<int16_t>(label.size());
        std::memcpy(rec.data(), &n, 2);
        std::memcpy(rec.data() + 2, label.data(), label.size());
        ASSERT_EQ(host_ds_attribute(static_cast<void*>(h), 22, rec.data()), 0);
    }
    ASSERT_EQ(host_ds_define_end(list), 0);
    size_t rows = cols.empty() ? 0 : (cols[0].numeric ? cols[0].numbers.size() : cols[0].texts.size());
    for (size_t r = 0; r < rows; ++r) {
        for (size_t j = 0; j < cols.size(); ++j) {
            if (cols[j].numeric) {
                nums[j] = cols[j].numbers[r];
            } else {
                // Clearing to blanks first keeps the previous row from showing through: "Ann"
                // after "Christopher" would otherwise become "Annistopher". A text longer than the
                // column is cut to its length.
                std::fill(texts[j].begin(), texts[j].end(), ' ');
                std::memcpy(texts[j].data(), cols[j].texts[r].data(),
                            std::min(texts[j].size(), cols[j].texts[r].size()));
            }
        }
        // The transfer picks up the current buffer contents and the write then adds the row, so
        // both must follow the filling of every column.
        ASSERT_EQ(zds_transfer(static_cast<ZTSDSREC*>(list)), 0);
        // zds_write takes the address of a handle pointer; passing a copy leaves h as it was for
        // the close below.
        ZTSDSHANDLE* field = h;
        ASSERT_EQ(zds_write(&field, nullptr), 0);
    }
    host::close_data_set(h);
}

// Rows of a data set read back through the services, all columns, as numbers or texts.
struct ReadBack {
    std::vector<std::string> names;
    std::vector<bool> numeric;
    std::vector<int> lengths;
    std::vector<std::string> labels, formats;
    std::vector<std::vector<double>> numbers;  // [column][row]
    std::vector<std::vector<std::string>> texts;
    std::string data_set_label;
    int64_t rows = 0;
};

inline std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Variables are described and bound first, the record is then ended, and only after that are rows
// fetched. The handle stays open and belongs to the caller.
inline ReadBack read_data_set(ZTSDSHANDLE* h) {
    ReadBack out;
    int count = 0;
    EXPECT_EQ(host_ds_variable_count(static_cast<void*>(h), &count), 0);
    void* rec = nullptr;
    EXPECT_EQ(host_ds_read_record_create(static_cast<void*>(h), count, &rec), 0);
    std::vector<std::vector<char>> buffers(static_cast<size_t>(count));
    for (int v = 1; v <= count; ++v) {
        void* dp = nullptr;
        EXPECT_EQ(host_get_variable_info(static_cast<void*>(h), v, &dp), 0);
        auto* d = static_cast<ZTSVARDESC*>(dp);
        out.names.emplace_back(d->name, static_cast<size_t>(d->name_length));
        out.numeric.push_back(d->type == VARTYPE_NUMERIC);
        out.lengths.push_back(d->length);
        out.labels.emplace_back(d->label ? std::string(d->label, static_cast<size_t>(d->label_length)) : "");
        std::string f = d->format_name ? std::string(d->format_name, static_cast<size_t>(d->format_name_length)) : "";
        // A name DATE with width 9 and no decimals gives "DATE9."; decimals follow the point only
        // when they are not zero.
        if (!f.empty())
            f += std::to_string(d->format_width) + "." + (d->format_decimals ? std::to_string(d->format_decimals) : "");
        out.formats.push_back(f);
        // Must have its final size before the bind below, which hands out its address. Numeric
        // values get 8 bytes whatever length the variable states.
        buffers[static_cast<size_t>(v - 1)].assign(static_cast<size_t>(d->type == VARTYPE_NUMERIC ? 8 : d->length), 0);
        EXPECT_EQ(host_ds_read_bind(rec, v, 0, buffers[static_cast<size_t>(v - 1)].data(),
                                    static_cast<int>(buffers[static_cast<size_t>(v - 1)].size()), 8, 0, 0),
                  0);
    }
    host_ds_read_record_end(rec);
    out.numbers.resize(static_cast<size_t>(count));
    out.texts.resize(static_cast<size_t>(count));
    ZTSDSCTL ctl{};
    ctl.handle = h;
    ctl.record = static_cast<ZTSDSREC*>(rec);
    // Each advance moves to the next row and gives zero after the last one; the fill then puts
    // that row's values into the bound buffers.
    while (zds_advance(&ctl)) {
        EXPECT_EQ(zds_fill(ctl.record), 0);
        for (int j = 0; j < count; ++j) {
            auto& b = buffers[static_cast<size_t>(j)];
            if (out.numeric[static_cast<size_t>(j)]) {
                double v;
                // The buffer is an array of char, so the value is copied out instead of being read
                // through a double pointer.
                std::memcpy(&v, b.data(), 8);
                out.numbers[static_cast<size_t>(j)].push_back(v);
            } else {
                out.texts[static_cast<size_t>(j)].push_back(trimmed(std::string(b.begin(), b.end())));
            }
        }
        ++out.rows;
    }
    // Room for the 2-byte length and 256 characters, the same layout write_data_set uses. The zero
    // fill makes the length 0 if nothing is stored.
    char label[258] = {};
    host_ds_attribute(static_cast<void*>(h), 14, label);
    int16_t n;
    std::memcpy(&n, label, 2);
    out.data_set_label.assign(label + 2, static_cast<size_t>(n));
    return out;
}

inline ReadBack read_data_set(const std::string& member) {
    std::string err;
    ZTSDSHANDLE* h = host::open_input("", member, host::DataSetOptions{}, err);
    EXPECT_NE(h, nullptr) << err;
    // The function returns a value, which rules out ASSERT, so a failed open gives an empty
    // ReadBack. Callers should check rows before indexing the columns.
    if (h == nullptr) return {};
    ReadBack r = read_data_set(h);
    host::close_data_set(h);
    return r;
}

}  // namespace dstest

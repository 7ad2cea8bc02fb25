// Committed expected files of a corpus run through the command: what a run must
// write, byte for byte, kept in a folder of the fixtures (VM_REGENERATE=1 rewrites
// them from the build at hand).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace golden {

namespace fs = std::filesystem;

using Files = std::map<std::string, std::string>;

inline std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool regenerate() { return std::getenv("VM_REGENERATE") != nullptr; }

// Every regular file of a folder by name.
inline Files read_folder(const fs::path& dir) {
    Files files;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.is_regular_file()) files[e.path().filename().string()] = slurp(e.path());
    return files;
}

// The committed files of `folder`, first written from what `make` returns when
// regenerating.
template <typename Make>
Files expected(const fs::path& folder, Make make) {
    if (regenerate()) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const auto& [name, bytes] : make()) std::ofstream(folder / name, std::ios::binary) << bytes;
    }
    EXPECT_TRUE(fs::is_directory(folder)) << folder;
    return fs::is_directory(folder) ? read_folder(folder) : Files{};
}

// A run's files against the committed ones: the same names, the same bytes.
inline void expect_same(const fs::path& folder, const Files& expected, const Files& got) {
    for (const auto& [name, bytes] : expected) {
        auto it = got.find(name);
        if (it == got.end()) {
            ADD_FAILURE() << name << " was not written";
            continue;
        }
        EXPECT_EQ(it->second, bytes) << name << " differs from " << (folder / name);
    }
    for (const auto& [name, bytes] : got) EXPECT_TRUE(expected.count(name)) << name << " was not expected";
}

}  // namespace golden

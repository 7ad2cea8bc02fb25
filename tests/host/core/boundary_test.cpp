// The boundary between the host and the module: host/ and app/ may include of the
// module only the layouts the two share, in quelmira/frame/abi/, and the analysis
// library's header quelmira/analysis.h; the layouts and that header include nothing
// but each other. The check reads the sources: an include is resolved the way the
// compiler could resolve it (beside the including file, from the project root, from
// quelmira/ as a module file would, from frame/abi/), and any resolution that lands
// in quelmira/ outside frame/abi/ (and not on quelmira/analysis.h) is a breach.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// "file:line: includes X" for every include of `files` that reaches the module outside
// frame/abi/ (`root` is the project root).
std::vector<std::string> boundary_breaches(const fs::path& root, const std::vector<fs::path>& files) {
    const fs::path module = fs::weakly_canonical(root / "quelmira");
    const fs::path abi = fs::weakly_canonical(root / "quelmira" / "frame" / "abi");
    const fs::path analysis = fs::weakly_canonical(root / "quelmira" / "analysis.h");
    auto inside = [](const fs::path& p, const fs::path& dir) {
        auto rel = p.lexically_relative(dir);
        return !rel.empty() && *rel.begin() != "..";
    };
    static const std::regex include_line(R"(^\s*#\s*include\s*["<]([^">]+)[">])");
    std::vector<std::string> breaches;
    for (const fs::path& file : files) {
        std::ifstream in(file);
        std::string line;
        for (int number = 1; std::getline(in, line); ++number) {
            std::smatch m;
            if (!std::regex_search(line, m, include_line)) continue;
            const std::string name = m[1];
            for (const fs::path& base : {file.parent_path(), root, root / "quelmira", abi}) {
                fs::path candidate = base / name;
                if (!fs::is_regular_file(candidate)) continue;
                candidate = fs::weakly_canonical(candidate);
                if (inside(candidate, module) && !inside(candidate, abi) && candidate != analysis) {
                    breaches.push_back(fs::relative(file, root).string() + ":" + std::to_string(number) +
                                       ": includes " + name);
                    break;
                }
            }
        }
    }
    return breaches;
}

std::vector<fs::path> sources_under(const fs::path& dir) {
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const auto ext = e.path().extension();
        if (e.is_regular_file() && (ext == ".h" || ext == ".cpp" || ext == ".def")) files.push_back(e.path());
    }
    return files;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
}

TEST(Boundary, HostAndCommandIncludeOnlyTheSharedLayouts) {
    const fs::path root = VM_SOURCE_DIR;
    std::vector<fs::path> files = sources_under(root / "host");
    for (const auto& f : sources_under(root / "app")) files.push_back(f);
    ASSERT_GT(files.size(), 40u);
    EXPECT_EQ(joined(boundary_breaches(root, files)), "");
}

TEST(Boundary, SharedLayoutsIncludeOnlyEachOther) {
    const fs::path root = VM_SOURCE_DIR;
    auto files = sources_under(root / "quelmira" / "frame" / "abi");
    ASSERT_GT(files.size(), 5u);
    files.push_back(root / "quelmira" / "analysis.h");
    EXPECT_EQ(joined(boundary_breaches(root, files)), "");
}

// The check itself, on a small tree: a host file reaching into the module by each
// road the compiler could take is reported; the shared layouts and the host's own
// headers are not.
TEST(Boundary, EveryRoadIntoTheModuleIsReported) {
    const fs::path root = fs::temp_directory_path() / ("vm_boundary_" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "quelmira" / "frame" / "abi");
    fs::create_directories(root / "quelmira" / "series");
    fs::create_directories(root / "host" / "lang");
    std::ofstream(root / "quelmira" / "frame" / "abi" / "records.h") << "#pragma once\n";
    std::ofstream(root / "quelmira" / "frame" / "runtime.h") << "#pragma once\n";
    std::ofstream(root / "quelmira" / "series" / "store.h") << "#pragma once\n";
    std::ofstream(root / "host" / "lang" / "lexer.h") << "#pragma once\n";
    std::ofstream(root / "host" / "lang" / "parser.cpp") << "#include \"records.h\"\n"
                                                            "#include \"host/lang/lexer.h\"\n"
                                                            "#include \"lexer.h\"\n"
                                                            "#include <vector>\n"
                                                            "#include \"frame/runtime.h\"\n"
                                                            "#include \"quelmira/series/store.h\"\n"
                                                            "  #  include <frame/abi/../runtime.h>\n"
                                                            "#include \"../../quelmira/series/store.h\"\n";
    const auto breaches = boundary_breaches(root, {root / "host" / "lang" / "parser.cpp"});
    fs::remove_all(root);
    EXPECT_EQ(joined(breaches),
              "host/lang/parser.cpp:5: includes frame/runtime.h\n"
              "host/lang/parser.cpp:6: includes quelmira/series/store.h\n"
              "host/lang/parser.cpp:7: includes frame/abi/../runtime.h\n"
              "host/lang/parser.cpp:8: includes ../../quelmira/series/store.h\n");
}

}  // namespace

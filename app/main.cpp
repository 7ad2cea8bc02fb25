// velmoranth: runs a program of global statements and procedure steps through the
// quelmira module.
//
// Exit status: 0 when every step succeeded; 1 when a step failed (its largest
// reported code exceeded 4, its parse failed, the host detected an error or the log
// lost a line);
// 2 when the program could not be run at all (bad option, missing or unreadable
// program, module not loadable).
#include <dlfcn.h>
#include <limits.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "entry.h"
#include "host/dataset/datasets.h"
#include "host/dataset/file_roles.h"
#include "host/dataset/mapped_file.h"
#include "host/descriptors.h"
#include "host/files/temp_files.h"
#include "host/host.h"
#include "host/lang/lexer.h"
#include "host/log.h"
#include "host/messages/issued.h"
#include "host/output/delivery.h"
#include "host/program.h"
#include "host/settings.h"
#include "host/text.h"

namespace fs = std::filesystem;

namespace {

const char kUsage[] =
    "usage: velmoranth [options] PROGRAM\n"
    "       velmoranth [options] show DATASET\n"
    "Runs the global statements and procedure steps of PROGRAM, or prints the\n"
    "metadata and rows of DATASET (LIB.MEMBER, a WORK member, or a CSV file's path).\n"
    "\n"
    "options:\n"
    "  --lib NAME=DIR     assign library NAME to folder DIR\n"
    "  --work DIR         folder of the WORK library (default: a temporary folder removed at exit)\n"
    "  --log FILE         write the log to FILE (default: standard error)\n"
    "  --listing FILE     write the printed tables to FILE (default: standard output)\n"
    "  --html FILE        also write the printed tables and graphs as one HTML report to FILE\n"
    "  --set NAME=VALUE   set a host setting (for example DEBUG, INTERVALDS or THREADS)\n"
    "  --module PATH      load the module from PATH (default: libquelmira.so beside the command)\n"
    "  --dump-parse       print each step's parse result to the log\n"
    "  --version          print the module's name and version\n"
    "  --help             print this text\n"
    "\n"
    "exit status: 0 all steps succeeded, 1 a step failed, 2 the program could not be run\n"
    "(show: 0 printed, 2 the data set could not be read)\n";

int fail(const std::string& text) {
    std::fprintf(stderr, "velmoranth: %s\n", text.c_str());
    return 2;
}

std::string self_dir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = 0;
    return fs::path(buf).parent_path().string();
}

struct Module {
    void* handle = nullptr;
    const ZTSIMAGEINFO* (*main)(ZTSHOST*, void*) = nullptr;
    int (*version)(void*) = nullptr;
    const ZTSMODULE* entry = nullptr;
    void* interval_parser = nullptr;
};

bool load_module(const std::string& path, Module& m, std::string& err) {
    m.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m.handle) {
        err = std::string("cannot load module: ") + dlerror();
        return false;
    }
    m.main = reinterpret_cast<decltype(m.main)>(dlsym(m.handle, "mcn_main"));
    m.version = reinterpret_cast<decltype(m.version)>(dlsym(m.handle, "qjvercn1"));
    m.interval_parser = dlsym(m.handle, "zint_parse_name");
    if (!m.main || !m.version) {
        err = "module " + path + " lacks its entry points";
        return false;
    }
    return true;
}

// Checks the image-information block and finds the module entry table after it.
bool bind_module(Module& m, host::Host& h, std::string& err) {
    static int cookie;
    const ZTSIMAGEINFO* info = m.main(h.record(), &cookie);
    if (!info || std::memcmp(info->key, QM_IMAGE_KEY, sizeof QM_IMAGE_KEY) != 0 || info->tag != QM_IMAGE_TAG) {
        err = "module image information is not valid";
        return false;
    }
    auto* image = reinterpret_cast<const ZTSIMAGE*>(info);
    if (!image->module_list || !image->module_list[0] || !image->module_list[0]->run) {
        err = "module has no entry table";
        return false;
    }
    m.entry = image->module_list[0];
    return true;
}

std::string module_name(const ZTSMODULE* e) { return std::string(e->name, sizeof e->name); }

std::string version_text(Module& m) {
    void* words[QM_VERSION_WORDS] = {};
    m.version(words);
    std::string release = words[0] ? static_cast<const char*>(words[0]) : "";
    return release;
}

bool split_assignment(const std::string& arg, std::string& name, std::string& value) {
    auto eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) return false;
    name = arg.substr(0, eq);
    value = arg.substr(eq + 1);
    return true;
}

// Why the program and the files the command writes cannot be used together: one of
// them names the program or another of them, whatever the spelling of its path
// (a device, a pipe or a descriptor held open is written through, and may be shared);
// empty when they can.
std::string overlapping_files(const std::string& program,
                              const std::vector<std::pair<std::string, std::string>>& outs) {
    for (size_t i = 0; i < outs.size(); ++i) {
        if (outs[i].second.empty()) continue;
        if (host::same_file(outs[i].second, program)) return outs[i].first + " " + outs[i].second + " is the program";
        for (size_t j = 0; j < i; ++j)
            if (!outs[j].second.empty() && host::same_file(outs[i].second, outs[j].second))
                return outs[i].first + " " + outs[i].second + " is the file of " + outs[j].first + " " + outs[j].second;
    }
    return {};
}

// A printed file named by a name of the file behind standard output or error (not
// a link to it, which is written through already) is written through that
// descriptor, as /dev/stdout is, never replaced under the listing or the log that
// write there.
std::string through_held_descriptor(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return path;
    const int fd = host::open_descriptor(path);
    return fd == STDOUT_FILENO ? "/dev/stdout" : fd == STDERR_FILENO ? "/dev/stderr" : path;
}

}  // namespace

namespace {

// The process's allocator policy, set before any other thread starts. Blocks and
// batches of rows, and batches of printed objects, come and go by the thousand,
// made on one thread and freed on another: the allocator keeps what is freed for
// the next ones instead of handing it back to the system each time and taking it
// again, and every thread takes from one arena, so that what one thread frees
// serves the next block of another instead of staying in an arena of its own (the
// peak stays what the batches in flight need, however long the input).
void keep_freed_memory() {
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    mallopt(M_ARENA_MAX, 1);
}

}  // namespace

int main(int argc, char** argv) {
    // before any file is opened: which descriptors the caller left open
    host::take_inherited_descriptors();
    keep_freed_memory();
    std::vector<std::pair<std::string, std::string>> libs;
    host::SettingStore sets;  // --set, each read as its kind as it is given
    std::string work_dir, log_file, program_path, module_path, show_name, listing_file, html_file;
    bool show = false;
    bool want_version = false, dump_parse = false;

    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](std::string& out) -> bool {
            if (i + 1 >= argc) return false;
            out = argv[++i];
            return true;
        };
        std::string v, name, val;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--version") {
            want_version = true;
        } else if (a == "--dump-parse") {
            dump_parse = true;
        } else if (a == "--lib" || a == "--set") {
            if (!value(v) || !split_assignment(v, name, val)) return fail("option " + a + " needs NAME=VALUE");
            std::string why;
            if (a == "--set" && !host::check_setting(name, val, why)) return fail(why);
            if (a == "--lib")
                libs.emplace_back(name, val);
            else
                sets.set(name, val);
        } else if (a == "--work") {
            if (!value(work_dir)) return fail("option --work needs a folder");
        } else if (a == "--log") {
            if (!value(log_file)) return fail("option --log needs a file");
        } else if (a == "--listing") {
            if (!value(listing_file)) return fail("option --listing needs a file");
        } else if (a == "--html") {
            if (!value(html_file)) return fail("option --html needs a file");
        } else if (a == "--module") {
            if (!value(module_path)) return fail("option --module needs a path");
        } else if (!a.empty() && a[0] == '-') {
            return fail("unknown option " + a + " (see --help)");
        } else if (program_path.empty() && !show && a == "show") {
            show = true;
        } else if (show && show_name.empty()) {
            show_name = a;
        } else if (program_path.empty() && !show) {
            program_path = a;
        } else {
            return fail("only one program can be run");
        }
    }

    if (module_path.empty()) module_path = self_dir() + "/libquelmira.so";
    Module module;
    std::string err;
    if (!load_module(module_path, module, err)) return fail(err);

    host::Host h;
    if (!bind_module(module, h, err)) return fail(err);
    host::keep_issued_messages(false);

    if (want_version) {
        std::printf("%s %s\n", module_name(module.entry).c_str(), version_text(module).c_str());
        return 0;
    }
    if (show) {
        if (show_name.empty()) return fail("show needs a data set (see --help)");
        std::string err2;
        for (const auto& [name, dir] : libs)
            if (!host::assign_library(name, dir, err2)) return fail(err2);
        if (!work_dir.empty() && !host::set_work_library(work_dir, err2)) return fail(err2);
        if (!host::dump_data_set(show_name, std::cout, err2)) return fail(err2);
        return 0;
    }
    if (program_path.empty()) return fail("no program given (see --help)");

    std::error_code ec;
    if (fs::is_directory(program_path, ec)) return fail("cannot read program " + program_path + ": it is a folder");
    std::ifstream in(program_path, std::ios::binary);
    if (!in) return fail("cannot read program " + program_path);
    std::stringstream buf;
    buf << in.rdbuf();
    if (in.bad()) return fail("cannot read program " + program_path);
    // an editor's "UTF-8 with BOM" starts the file with a byte-order mark, which is no
    // part of the program; a UTF-16 file is text the statements cannot be read from
    std::string program = buf.str();
    if (program.rfind("\xEF\xBB\xBF", 0) == 0) program.erase(0, 3);
    const struct {
        const char* bytes;
        const char* named;
    } utf16_marks[] = {{"\xFF\xFE", "little-endian byte-order mark FF FE"},
                       {"\xFE\xFF", "big-endian byte-order mark FE FF"}};
    for (const auto& mark : utf16_marks)
        if (program.rfind(mark.bytes, 0) == 0)
            return fail("cannot read program " + program_path + ": it is saved as UTF-16 (it starts with the " +
                        mark.named + "); save it as UTF-8");

    listing_file = through_held_descriptor(listing_file);
    html_file = through_held_descriptor(html_file);
    // the files the command writes are never the program, nor one another
    const std::string clash =
        overlapping_files(program_path, {{"--log", log_file}, {"--listing", listing_file}, {"--html", html_file}});
    if (!clash.empty()) return fail("cannot run: " + clash);
    // nor is the log a data set of a library the run assigns: refused before it is
    // opened, and so truncated
    std::vector<std::pair<std::string, std::string>> folders = libs;
    if (!work_dir.empty()) folders.emplace_back("WORK", work_dir);
    for (const auto& library : host::program_libraries(h, program)) folders.push_back(library);
    if (const std::string member = host::data_set_among(log_file, folders); !member.empty())
        return fail("cannot run: --log " + log_file + " is the data set " + member);
    // nor a data set a step names by its path
    if (const std::string member = host::data_set_at_paths(log_file, host::program_data_set_paths(h, program));
        !member.empty())
        return fail("cannot run: --log " + log_file + " is the data set " + member);
    // nor the file of a fileref (the document there would be lost)
    for (const auto& [fileref, path] : host::program_filerefs(h, program))
        if (host::same_file(log_file, path))
            return fail("cannot run: --log " + log_file + " is the file of fileref " + host::upper(fileref));
    // what the steps write is never one of these
    host::set_run_file(host::FileRole::Program, program_path);
    host::set_run_file(host::FileRole::Log, log_file);
    host::set_run_file(host::FileRole::Listing, listing_file);
    host::set_run_file(host::FileRole::Report, html_file);

    std::FILE* log_sink = stderr;
    if (!log_file.empty()) {
        log_sink = host::open_output_file(log_file);
        if (!log_sink) return fail("cannot write log " + log_file + ": " + host::open_failure(log_file));
    }
    host::log().set_sink(log_sink);
    // internal traces are for the developers: in the log only when DEBUG is set
    host::log().show_traces(sets[host::Setting::DEBUG].text.find_first_not_of(' ') != std::string::npos);

    // the printed output: a listing, and a report when asked for (text reaches the
    // report in the session encoding: windows-1252 under ENCODING=wlatin1)
    host::out::Settings output;
    output.listing_path = listing_file;
    output.html_path = html_file;
    if (host::windows_1252_encoding(sets)) output.encoding = "windows-1252";
    if (!host::out::configure(output, err)) return fail(err);

    host::ProgramOptions options;
    options.libraries = libs;
    options.settings = sets;
    options.work_dir = work_dir;
    options.dump_parse = dump_parse;
    options.interval_parser = module.interval_parser;
    options.run_step = module.entry->run;

    host::set_interrupt_log(log_sink);
    host::install_interrupt_cleanup();
    // a SIGBUS sent to the run ends it as those signals do (one the kernel raises for
    // an input cut short is the read's)
    host::ds::guard_mapped_files(host::hand_on_signal);
    int status = host::run_program(h, program, options, err);
    if (!err.empty()) std::fprintf(stderr, "velmoranth: %s\n", err.c_str());
    // a listing or report that could not be written fails the run
    if (!host::out::finish() && status == 0) status = 1;
    host::log().end_line();
    host::set_interrupt_log(nullptr);
    host::log().set_sink(stderr);
    // a log that could not be written in full failed the step that wrote to it (no
    // later step ran)
    int lost = host::log().write_error();
    if ((std::fflush(log_sink) != 0 || std::ferror(log_sink) != 0) && lost == 0) lost = errno != 0 ? errno : EIO;
    if (log_sink != stderr && std::fclose(log_sink) != 0 && lost == 0) lost = errno != 0 ? errno : EIO;
    if (lost != 0) {
        fail("cannot write log " + (log_file.empty() ? std::string("to standard error") : log_file) + ": " +
             std::strerror(lost));
        return 1;
    }
    return status;
}

// The run's files by what they are on disk.
#include "host/dataset/file_roles.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "host/dataset/table.h"
#include "host/descriptors.h"
#include "host/host.h"
#include "host/log.h"
#include "host/text.h"

namespace host {

namespace {

using Keys = std::vector<std::string>;

struct Entry {
    std::string path;
    FileRole role;
    std::string owner;
    bool output = false;
};

struct Roles {
    std::vector<Entry> run;
    std::vector<Entry> step;
    std::vector<Entry> data_sets;      // every data set file a step of the run claimed
    bool step_cleared_at_end = false;  // the running step forgets its files when it ends
};

Roles& roles() {
    static Roles r;
    return r;
}

std::string id_of(const struct stat& st) { return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino); }

void split(const std::string& p, std::string& parent, std::string& name) {
    const size_t slash = p.find_last_of('/');
    parent = slash == std::string::npos ? "." : slash == 0 ? "/" : p.substr(0, slash);
    name = slash == std::string::npos ? p : p.substr(slash + 1);
}

// The path a chain of symbolic links ends at (the path itself when it is none): the
// file a write through it creates.
std::string link_target(const std::string& path) {
    std::string p = path;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat st {};
        if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(p.c_str(), target, sizeof target - 1);
        if (n <= 0) break;
        std::string parent, name;
        split(p, parent, name);
        const std::string to(target, static_cast<size_t>(n));
        p = to[0] == '/' ? to : parent + "/" + to;
    }
    return p;
}

// What names the file a path reaches: "dev:ino" of the file when it exists and
// "dev:ino/name" of its folder and name (where a write through the path lands);
// none for a device, a pipe, a folder or a descriptor held open.
Keys keys_of(const std::string& path) {
    Keys keys;
    if (path.empty() || descriptor_named(path) >= 0 || open_descriptor(path) >= 0) return keys;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode)) return keys;
        keys.push_back(id_of(st));
    }
    std::string parent, name;
    split(link_target(path), parent, name);
    struct stat dir {};
    if (!name.empty() && name != "." && name != ".." && ::stat(parent.c_str(), &dir) == 0 && S_ISDIR(dir.st_mode))
        keys.push_back(id_of(dir) + "/" + name);
    return keys;
}

bool meet(const Keys& a, const Keys& b) {
    return std::any_of(a.begin(), a.end(),
                       [&](const std::string& k) { return std::find(b.begin(), b.end(), k) != b.end(); });
}

std::string what_is(const Entry& e, bool asked_for_output) {
    const std::string side = !e.output          ? ", which the step reads"
                             : asked_for_output ? ", another output of the step"
                                                : ", an output of the step";
    switch (e.role) {
        case FileRole::Program:
            return "the program";
        case FileRole::Log:
            return "the log";
        case FileRole::Listing:
            return "the listing";
        case FileRole::Report:
            return "the HTML report";
        case FileRole::DataSet:
            return "the data set " + e.owner + side;
        case FileRole::Metadata:
            return "the metadata file of the data set " + e.owner + side;
        case FileRole::Document:
            return "the document of fileref " + e.owner + side;
    }
    return {};
}

// A data set's file read and replaced by the same step: the old one is read, the
// new one takes its place at the step's end.
bool read_and_replaced(const Entry& e, FileRole role) {
    return e.role == role && (role == FileRole::DataSet || role == FileRole::Metadata);
}

// A data set written to the file behind standard output or error would take the
// place of what the listing or the log writes there (through the descriptor, never
// by its name): "standard output", "standard error", or empty.
std::string held_stream(const std::string& path, FileRole role) {
    if (role != FileRole::DataSet && role != FileRole::Metadata) return {};
    const int held = open_descriptor(path);
    return held == STDOUT_FILENO ? "standard output" : held == STDERR_FILENO ? "standard error" : "";
}

std::string claim(const std::string& path, FileRole role, const std::string& owner, bool output) {
    if (const std::string stream = output ? held_stream(path, role) : ""; !stream.empty())
        return path + " is the file of " + stream;
    const Keys keys = keys_of(path);
    if (keys.empty()) return {};
    Roles& r = roles();
    for (const Entry& e : r.run)
        if (meet(keys, keys_of(e.path))) return path + " is " + what_is(e, true);
    for (const Entry& e : r.step) {
        if (!output && !e.output) continue;
        if (output != e.output && read_and_replaced(e, role)) continue;
        if (meet(keys, keys_of(e.path))) return path + " is " + what_is(e, output);
    }
    Host* h = current_host();
    if (h == nullptr || !h->step().running) return {};
    if (!r.step_cleared_at_end) {
        r.step_cleared_at_end = true;
        h->at_step_end([] {
            roles().step.clear();
            roles().step_cleared_at_end = false;
        });
    }
    r.step.push_back({path, role, owner, output});
    if (role == FileRole::DataSet || role == FileRole::Metadata) {
        const bool known = std::any_of(r.data_sets.begin(), r.data_sets.end(),
                                       [&](const Entry& e) { return e.path == path && e.owner == owner; });
        if (!known) r.data_sets.push_back({path, role, owner, output});
    }
    return {};
}

std::string member_of_name(const std::string& name) {
    for (const std::string ext : {".csv", ".meta.json"})
        if (name.size() > ext.size() && lower(name.substr(name.size() - ext.size())) == ext)
            return name.substr(0, name.size() - ext.size());
    return {};
}

}  // namespace

void set_run_file(FileRole role, const std::string& path) {
    auto& run = roles().run;
    run.erase(std::remove_if(run.begin(), run.end(), [&](const Entry& e) { return e.role == role; }), run.end());
    if (!path.empty()) run.push_back({path, role, "", true});
}

bool same_file(const std::string& a, const std::string& b) { return meet(keys_of(a), keys_of(b)); }

std::string claim_output(const std::string& path, FileRole role, const std::string& owner) {
    return claim(path, role, owner, true);
}

std::string claim_input(const std::string& path, FileRole role, const std::string& owner) {
    return claim(path, role, owner, false);
}

std::string data_set_claimed(const std::string& path) {
    const Keys keys = keys_of(path);
    if (keys.empty()) return {};
    for (const Entry& e : roles().data_sets)
        if (meet(keys, keys_of(e.path))) return e.owner;
    return {};
}

std::string data_set_at_paths(const std::string& path, const std::vector<std::string>& quoted) {
    if (path.empty()) return {};
    for (const std::string& q : quoted) {
        const std::string with_csv = q.size() > 4 && lower(q.substr(q.size() - 4)) == ".csv" ? q : q + ".csv";
        for (const std::string& csv : {q, with_csv})
            if (same_file(path, csv) || same_file(path, ds::metadata_path(csv))) return "'" + q + "'";
    }
    return {};
}

std::string data_set_among(const std::string& path, const std::vector<std::pair<std::string, std::string>>& libraries) {
    if (path.empty() || descriptor_named(path) >= 0) return {};
    std::string parent, name;
    split(link_target(path), parent, name);
    const std::string member = member_of_name(name);
    struct stat dir {};
    const bool in_folder = !member.empty() && ::stat(parent.c_str(), &dir) == 0;
    const Keys keys = keys_of(path);
    for (const auto& [lib, folder] : libraries) {
        struct stat f {};
        if (::stat(folder.c_str(), &f) != 0) continue;
        // a member's name in the folder, there or not yet
        if (in_folder && f.st_dev == dir.st_dev && f.st_ino == dir.st_ino) return upper(lib) + "." + upper(member);
        if (keys.empty()) continue;
        // another name of a member's file: a hard link, or a member that is a link
        // out of its folder, by the file it reaches (or would create)
        DIR* d = ::opendir(folder.c_str());
        if (d == nullptr) continue;
        std::string found;
        while (const dirent* e = ::readdir(d)) {
            const std::string m = member_of_name(e->d_name);
            if (!m.empty() && meet(keys, keys_of(folder + "/" + e->d_name))) {
                found = upper(lib) + "." + upper(m);
                break;
            }
        }
        ::closedir(d);
        if (!found.empty()) return found;
    }
    return {};
}

}  // namespace host

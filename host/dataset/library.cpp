// Libraries (folders) and filerefs (file paths) of the session.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <map>

#include "host/dataset/datasets.h"
#include "host/dataset/file_roles.h"
#include "host/files/commit_record.h"
#include "host/text.h"

namespace host {

namespace {

// Both maps are keyed by upper(name), so "sales" and "SALES" share one entry. Each lookup has to
// fold the name the same way or it misses.
struct Names {
    std::map<std::string, std::string> libraries;  // upper-case name -> folder
    std::map<std::string, std::string> filerefs;   // upper-case name -> path
};

// Built on the first call, so it is ready even for code that runs during static initialization.
Names& names() {
    static Names n;
    return n;
}

// At most 200 bytes of a text a user gave, for a message.
std::string quoted_part(const std::string& text) {
    // 200 bytes come back whole; 201 are cut and gain three dots on top.
    return text.size() <= 200 ? text : text.substr(0, utf8_cut(text, 200)) + "...";
}

// A library name or fileref: 1 to 8 characters, a letter or underscore first,
// then letters, digits or underscores.
bool check_short_name(const std::string& what, const std::string& name, std::string& err) {
    if (name.empty()) {
        err = "The " + what + " is empty.";
        return false;
    }
    // Tested before the characters, so a name both too long and malformed gets the length message.
    if (name.size() > 8) {
        err = "The " + what + " " + quoted_part(name) + " is longer than 8 characters.";
        return false;
    }
    // Only this test refuses a leading digit: "1AB" passes the loop below. The casts matter
    // because isalpha and isalnum are undefined for negative char values.
    bool ok = std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_';
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) ok = false;
    if (!ok) {
        err = "The " + what + " " + quoted_part(name) + " is not a valid name.";
        return false;
    }
    return true;
}

// Why dir cannot be a library's folder; empty when it can.
std::string folder_problem(const std::string& dir, const std::string& name) {
    struct stat st {};
    // Built before stat, so that its allocations cannot disturb errno before it is tested.
    std::string what = "The folder " + quoted_part(dir) + " of library " + upper(name);
    if (::stat(dir.c_str(), &st) != 0) {
        if (errno == ENAMETOOLONG)
            return "The folder path of library " + upper(name) + " is too long: " + quoted_part(dir) + ".";
        if (errno == EACCES) return what + " cannot be reached: permission denied.";
        return what + " does not exist.";
    }
    if (S_ISREG(st.st_mode))
        return "The path " + quoted_part(dir) + " of library " + upper(name) + " is a file, not a folder.";
    if (!S_ISDIR(st.st_mode))
        return "The path " + quoted_part(dir) + " of library " + upper(name) + " is not a folder.";
    return "";
}

}  // namespace

bool assign_library(const std::string& name, const std::string& dir, std::string& err) {
    if (!check_short_name("library name", name, err)) return false;
    // Overwrites err either way, so a successful check leaves it empty.
    err = folder_problem(dir, name);
    if (!err.empty()) return false;
    // what a run that ended there left: a step's renames finished, leftovers removed
    if (const std::string why = sweep_library_folder(dir); !why.empty()) {
        err = "The folder " + quoted_part(dir) + " of library " + upper(name) + " holds " + why +
              "; the files it names are left as they are.";
        return false;
    }
    // Reached only once every check has passed: a refused reassignment keeps the folder the name
    // had, an accepted one replaces it.
    names().libraries[upper(name)] = dir;
    return true;
}

bool check_library_name(const std::string& name, std::string& err) {
    return check_short_name("library name", name, err);
}

bool set_work_library(const std::string& dir, std::string& err) { return assign_library("WORK", dir, err); }

// The path is not looked up on disk, so a fileref may name a file still to be created.
bool assign_fileref(const std::string& name, const std::string& path, std::string& err) {
    if (!check_short_name("fileref", name, err)) return false;
    if (path.empty()) {
        err = "The fileref " + upper(name) + " names no file.";
        return false;
    }
    names().filerefs[upper(name)] = path;
    return true;
}

// An empty result always means unassigned, since stat refuses an empty folder path before it could
// be stored. find, unlike operator[], adds no entry for an unknown name.
std::string library_path(const std::string& name) {
    auto it = names().libraries.find(upper(name.empty() ? std::string("WORK") : name));
    return it == names().libraries.end() ? std::string() : it->second;
}

// No default here: an empty name finds nothing, as check_short_name keeps it out of the map.
std::string fileref_path(const std::string& name) {
    auto it = names().filerefs.find(upper(name));
    return it == names().filerefs.end() ? std::string() : it->second;
}

// The assigned libraries are tried first; data_set_claimed is asked only when they give no name.
std::string data_set_of_file(const std::string& path) {
    const std::string member = data_set_among(path, {names().libraries.begin(), names().libraries.end()});
    return member.empty() ? data_set_claimed(path) : member;
}

// WORK goes too, so library_path("") is empty until set_work_library runs again. The folders on
// disk are untouched.
void clear_libraries() {
    names().libraries.clear();
    names().filerefs.clear();
}

}  // namespace host

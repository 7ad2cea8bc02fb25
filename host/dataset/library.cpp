// Libraries (folders) and filerefs (file paths) of the session.
#include <sys/stat.h>

#include <cctype>
#include <map>

#include "host/dataset/datasets.h"
#include "host/text.h"

namespace host {

namespace {

struct Names {
    std::map<std::string, std::string> libraries;  // upper-case name -> folder
    std::map<std::string, std::string> filerefs;   // upper-case name -> path
};

Names& names() {
    static Names n;
    return n;
}

// A library name or fileref: 1 to 8 characters, a letter or underscore first,
// then letters, digits or underscores.
bool check_short_name(const std::string& what, const std::string& name, std::string& err) {
    if (name.empty()) {
        err = "The " + what + " is empty.";
        return false;
    }
    if (name.size() > 8) {
        err = "The " + what + " " + name + " is longer than 8 characters.";
        return false;
    }
    bool ok = std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_';
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) ok = false;
    if (!ok) {
        err = "The " + what + " " + name + " is not a valid name.";
        return false;
    }
    return true;
}

bool is_folder(const std::string& dir) {
    struct stat st {};
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

bool assign_library(const std::string& name, const std::string& dir, std::string& err) {
    if (!check_short_name("library name", name, err)) return false;
    if (!is_folder(dir)) {
        err = "The folder " + dir + " of library " + upper(name) + " does not exist.";
        return false;
    }
    names().libraries[upper(name)] = dir;
    return true;
}

bool set_work_library(const std::string& dir, std::string& err) { return assign_library("WORK", dir, err); }

bool assign_fileref(const std::string& name, const std::string& path, std::string& err) {
    if (!check_short_name("fileref", name, err)) return false;
    if (path.empty()) {
        err = "The fileref " + upper(name) + " names no file.";
        return false;
    }
    names().filerefs[upper(name)] = path;
    return true;
}

std::string library_path(const std::string& name) {
    auto it = names().libraries.find(upper(name.empty() ? std::string("WORK") : name));
    return it == names().libraries.end() ? std::string() : it->second;
}

std::string fileref_path(const std::string& name) {
    auto it = names().filerefs.find(upper(name));
    return it == names().filerefs.end() ? std::string() : it->second;
}

void clear_libraries() {
    names().libraries.clear();
    names().filerefs.clear();
}

}  // namespace host

// The CSV files of a library folder by their lower-case names, for look-ups of a
// member in any case without reading the folder each time. Any thread may look up or
// note a change (the step's own, the output's, a worker writing an output): the
// listings are kept under one lock.
#pragma once

#include <string>

namespace host::ds {

// The CSV file of `member` in folder `dir`: an existing file whose name matches in
// any case, else the lower-case name (exists false).
std::string member_file(const std::string& dir, const std::string& member, bool& exists);

// This process has just created, renamed or removed the file at `path`: a folder
// listing already kept follows the change without reading the folder again.
void note_own_change(const std::string& path) noexcept;

}  // namespace host::ds

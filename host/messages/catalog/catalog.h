// Message catalogues.
//
// Each file host/messages/catalog/<area>.tsv holds one message a line:
//     catalogue <TAB> number <TAB> severity <TAB> text
// severity: N note, W warning, E error, L label (a text handed back to the
// caller, never a log line of its own).  The text uses the directives of
// the host formatter.  Blank lines and lines starting with '#' are ignored.
//
// The files are built into the host (a generated source holds their
// contents), so the command needs no data files; the host's catalogue is
// loaded from them on first use.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host::catalog {

struct Message {
    int catalogue = 0;
    int number = 0;
    char severity = 'N';  // N, W, E or L
    std::string text;
    std::string source;  // file name and line, for problem reports
};

class Catalog {
public:
    // Adds the messages of one file's text.  Returns the problems found
    // (malformed lines, unknown severities, numbers given twice, texts with
    // unknown directives); good lines are kept either way.
    std::vector<std::string> load(std::string_view text, std::string_view source);

    const Message* find(int catalogue, int number) const;
    const std::map<std::pair<int, int>, Message>& messages() const { return messages_; }
    std::size_t size() const { return messages_.size(); }

private:
    std::map<std::pair<int, int>, Message> messages_;
};

// A catalogue file built into the host.
struct EmbeddedFile {
    const char* name;
    const char* text;
};
// The files built in (from the generated source).
const std::vector<EmbeddedFile>& embedded_files();

// The host's catalogue, loaded from the built-in files on first use.
const Catalog& host_catalog();
// The problems met while loading it.
const std::vector<std::string>& host_catalog_problems();

// The log prefix of a severity: "NOTE: ", "WARNING: ", "ERROR: ", or empty
// for labels.
std::string_view severity_prefix(char severity);

}  // namespace host::catalog

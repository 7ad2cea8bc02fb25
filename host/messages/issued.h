// Numbered messages as the host issued them, kept for tests.
#pragma once

#include <cstdarg>
#include <string>
#include <vector>

namespace host {

struct IssuedMessage {
    int catalogue = 0;
    int number = 0;
    char severity = 'N';  // N, W, E, L; '?' for a number the catalogue lacks
    std::string text;     // the formatted text, without the severity prefix
};

// Every message issued with host_message since the last clear, while they are kept
// (the default: tests read them). The command keeps none: nothing of its own reads
// them, and a step's messages grow with its BY groups.
const std::vector<IssuedMessage>& issued_messages();
void clear_issued_messages();
void keep_issued_messages(bool keep);

// Formats a catalogue message's text with arguments from a va_list; false
// (and a trace) when the catalogue has no such message.
struct FormattedMessage {
    bool found = false;
    char severity = 'N';
    std::string text;
};
FormattedMessage format_message(int catalogue, int number, va_list ap);

}  // namespace host

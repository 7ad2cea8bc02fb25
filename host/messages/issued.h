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

// Every message issued with host_message since the last clear.
const std::vector<IssuedMessage>& issued_messages();
void clear_issued_messages();

// Formats a catalogue message's text with arguments from a va_list; false
// (and a trace) when the catalogue has no such message.
struct FormattedMessage {
    bool found = false;
    char severity = 'N';
    std::string text;
};
FormattedMessage format_message(int catalogue, int number, va_list ap);

}  // namespace host

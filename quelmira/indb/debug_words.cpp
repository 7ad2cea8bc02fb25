// Debug words of the in-database road: the host's debug-word option read as text
// and searched for a word, with an optional number after it.
#include "indb/debug_words.h"

#include <cstring>

#include "frame/host_calls.h"

namespace {

constexpr int kDebugWordOption = 4163;
constexpr int kOptionCapacity = 1024;
constexpr int kSettingDebugWords = 28;
constexpr uint8_t kSeparator = 0x08;
constexpr uint8_t kLetterOrDigit = 0x01 | 0x02 | 0x04;

}  // namespace

// The host's text is scanned word by word, and each word that matches overwrites the answer, so
// the last one decides: searching "abc" in "abc=3 abc" gives 3 and then 1.
int zsql_test_debug_word(const char* word) {
    if (!word) return 0;
    ZTSHOST* h = qm::host_record();
    char text[kOptionCapacity + 1];
    char* buffer = text;
    int length = kOptionCapacity;
    int status = host_get_system_option_text(0, kDebugWordOption, 0, 0, 0, &buffer, &length, 0,
                                             h->session ? h->session->session_object : nullptr);
    if (status < 0 || length <= 0) return 0;
    // Keeps the terminator below inside the array, which has one byte more than the capacity.
    if (length > kOptionCapacity) length = kOptionCapacity;
    text[length] = '\0';

    const uint8_t* up = h->upcase;
    const uint8_t* cls = h->char_class;
    while (*word == '-') ++word;
    while (*word == ' ') ++word;

    int answer = 0;
    const char* p = text;
    while (*p) {
        while (*p && (cls[static_cast<uint8_t>(*p)] & kSeparator)) ++p;
        if (!*p) break;
        const char* w = word;
        // Both sides go through the host's upper-case table. The scan stops at the first
        // difference, so an option word "zsql*" stops at its star while the searched word still
        // has letters left.
        while (*w && *w != ' ' && *p && up[static_cast<uint8_t>(*w)] == up[static_cast<uint8_t>(*p)]) {
            ++w;
            ++p;
        }
        bool matched = false;
        if (*p == '*') {
            ++p;
            matched = true;
        } else if (*w == '\0' || *w == ' ') {
            matched = true;
        }
        // A match has to end at a word boundary: "zsqlnotes" in the option does not match a search
        // for "zsqlnote".
        if (matched && *p && ((cls[static_cast<uint8_t>(*p)] & kLetterOrDigit) || *p == '_')) matched = false;
        if (matched) answer = 1;
        // the rest of the option word: "=n" gives the number of a matching word
        while (*p && *p != ' ') {
            if (*p == '=' && matched) {
                int used = 0;
                double value = 0;
                const char* number = p + 1;
                // The number may not reach past the blank that ends this option word.
                int room = static_cast<int>(std::strcspn(number, " "));
                if (host_parse_number(number, room, 0, &used, &value) == 0 && used > 0) {
                    answer = static_cast<int>(value);
                    p = number + used;
                    continue;
                }
            }
            ++p;
        }
    }
    // A last match with "=0" counts as absent, and the session setting is left alone.
    if (answer != 0) {
        host_log_set_block(0, -1);
        host_set_session_item(nullptr, kSettingDebugWords, 1);
        host_log_set_block(0, 0);
    }
    return answer;
}

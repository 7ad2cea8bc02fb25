// Debug words of the in-database road, read from the host's debug-word option.
#pragma once

// 0 when the word is absent from the debug-word option, else 1, or the number given
// after "=" in the last option word that matches. A leading "-" of the word, and
// blanks after it, are not part of it; case is ignored; an option word ending in "*"
// matches every word it begins.
int zsql_test_debug_word(const char* word);

// Runtime text and number routines shared by every part of the procedure:
// blank-padded fixed-width fields, byte and text search, special missing values,
// a power function that says why it could not compute, exponent scaling,
// integer formatting and the dispatch of numbered messages to host output objects.
//
// Fixed-width fields are blank-padded. Where a routine accepts a negative width w,
// the buffer holds ~w + 1 bytes and its text ends with a zero byte instead of padding.
#pragma once
#include <cstdint>

struct ZDLVOBJ;
struct ZDLVCLASS;

// Length up to the terminating zero byte; 0 for null.
int64_t get_text_length(const char* text);

// Length without trailing blanks; 0 for a null text or length <= 0.
int64_t get_trimmed_length(const char* text, int64_t length);

// Copies min(source length, width) bytes (the two may overlap) and blank-pads the rest.
void copy_padded(const char* source, int64_t source_length, char* field, int64_t width);

// width >= 0: copies min(length, width) bytes and blank-pads; width < 0: copies
// min(length, ~width) bytes followed by a zero byte. A null text gives a blank field
// (or an empty text). Returns the number of bytes copied.
int64_t copy_to_field(const char* text, int64_t length, char* field, int64_t width);

// Joins `count` pieces, each passed as (const char* pointer, int32_t length), into a
// field of the given width (negative: zero-terminated, see above); `separator` is a
// byte written between pieces, or negative for none. Returns the bytes written,
// separators included, padding and terminator not.
int64_t join_pieces(char* field, int64_t width, int separator, int count, ...);

// First position of `byte`, -1 when absent or the text is null.
int64_t find_byte(const char* text, int64_t length, int byte);

// First position of a byte that differs from `byte`, -1 when every byte equals it
// or the text is null.
int64_t find_other_byte(const char* text, int64_t length, int byte);

// First position of the pattern, -1 when none or when the text is empty. A negative
// pattern length means a zero-terminated pattern; an empty pattern gives 0.
int64_t find_text(const char* text, int64_t length, const char* pattern, int64_t pattern_length);

// Replaces every occurrence of `old_byte` in the first `count` bytes by `new_byte`.
void replace_byte(char* buffer, int64_t count, int new_byte, int old_byte);

// 1 when each of the `count` bytes equals `byte` (also for count <= 0), else 0.
int check_all_bytes(int byte, const void* data, int64_t count);

// 0 when equal, else -p or +p where p is the 1-based position of the first
// difference (negative when a sorts first); the shorter text counts as blank-padded.
int64_t compare_padded(const char* a, int64_t length_a, const char* b, int64_t length_b);

// The same with both texts upper-cased through the host's table; with a multi-byte
// session encoding the host's own compare decides (`x` is handed on to it).
int64_t compare_padded_nocase(const char* a, int64_t length_a, const char* b, int64_t length_b, int64_t x);

// 1 when the lengths are equal and the bytes match ignoring case, else 0.
int check_equal_nocase(const char* a, int64_t length_a, const char* b, int64_t length_b);

// Decimal digits of the value, '-' first when negative; no terminator. Returns the
// number of characters written (at most 11).
int format_int(int32_t value, char* buffer);

int32_t get_min_int(int32_t a, int32_t b);
// The larger of a and b; return codes only rise through it.
int32_t get_max_int(int32_t a, int32_t b);

// '.' and unknown characters: the ordinary missing value; '_' or '-': ._;
// 'A'..'Z' and 'a'..'z': .A to .Z.
double get_special_missing(int character);

// x to the power y. *status: 0 ok, 1 overflow, 2 negative base with a non-integer
// exponent, 3 zero to a non-positive power. Every failure returns the ordinary
// missing value.
double compute_power(double x, double y, int32_t* status);

// x times 2 to the n, by exponent arithmetic; the same result (and rounding) as
// std::ldexp for every x and n.
double scale_exponent(double x, int32_t n);

// Sends message `number` to a host output object: looks the number up in the class
// (the object's own class when `cls` is null) and then its parents, and calls the
// first matching method as function(object, context, operation code, count, items).
// Returns the method's status, or 0x80008001 when no class has the message.
int32_t invoke_method(ZDLVOBJ* object, const ZDLVCLASS* cls, int32_t number, int64_t count, void* items);

// Always 0; the routine handed to the host where a "returns 0" routine is needed.
int64_t check_debug_hooks();

// The host's variable descriptor and the descriptors of the format services.
// Module and host both read these records by offset.
#pragma once
#include <cstddef>
#include <cstdint>

// Variable types of ZTSVARDESC::type.
enum : uint8_t { VARTYPE_NUMERIC = 1, VARTYPE_CHARACTER = 2 };

// Flag bits of ZTSVARDESC::flags.
enum : int32_t { VARFLAG_PLAIN_VALUE = 0x2000 };

// Format id meaning "no format".
enum : int32_t { FORMAT_ID_NONE = 99 };

// One variable (column) of a data set: what host_get_variable_info returns
// and what host_ds_variable_add takes.  192 bytes.
struct ZTSVARDESC {
    int32_t number;              // 0: 1-based variable number in its data set (host)
    int32_t row_offset;          // 4: offset of the value in the row image (host)
    int32_t reserved08;          // 8
    int16_t format_width;        // 12
    int16_t format_decimals;     // 14
    uint8_t reserved16[20];      // 16
    int32_t length;              // 36: 8 for numbers, the width for text
    int32_t length2;             // 40: second length
    int16_t name_length;         // 44
    int16_t label_length;        // 46
    uint8_t type;                // 48: VARTYPE_NUMERIC or VARTYPE_CHARACTER
    uint8_t reserved49[3];       // 49
    int32_t format_id;           // 52: host format handle, FORMAT_ID_NONE without a format
    int32_t reserved56;          // 56
    int32_t flags;               // 60
    uint8_t reserved64[8];       // 64
    const char* name;            // 72
    const char* label;           // 80
    int32_t reserved88;          // 88
    int16_t formatted_width;     // 92: the width the value prints in
    uint8_t reserved94[26];      // 94
    const char* format_name;     // 120
    uint8_t reserved128[8];      // 128
    int16_t format_name_length;  // 136
    uint8_t reserved138[54];     // 138
};
static_assert(sizeof(ZTSVARDESC) == 192);
static_assert(offsetof(ZTSVARDESC, format_width) == 12);
static_assert(offsetof(ZTSVARDESC, format_decimals) == 14);
static_assert(offsetof(ZTSVARDESC, length) == 36);
static_assert(offsetof(ZTSVARDESC, length2) == 40);
static_assert(offsetof(ZTSVARDESC, name_length) == 44);
static_assert(offsetof(ZTSVARDESC, label_length) == 46);
static_assert(offsetof(ZTSVARDESC, type) == 48);
static_assert(offsetof(ZTSVARDESC, format_id) == 52);
static_assert(offsetof(ZTSVARDESC, flags) == 60);
static_assert(offsetof(ZTSVARDESC, name) == 72);
static_assert(offsetof(ZTSVARDESC, label) == 80);
static_assert(offsetof(ZTSVARDESC, formatted_width) == 92);
static_assert(offsetof(ZTSVARDESC, format_name) == 120);
static_assert(offsetof(ZTSVARDESC, format_name_length) == 136);

// Descriptor of host_format_value_desc: a number formatted into a field.
struct ZTSFMTNUMDESC {
    int32_t width;         // 0: 0 = the format's own width
    int32_t decimals;      // 4
    const double* value;   // 8
    int32_t value_length;  // 16: 8
    int32_t reserved20;    // 20
    char* out;             // 24: output field
    int32_t out_size;      // 32: its size in bytes
    int32_t out_length;    // 36: set by the host: length of the text
};
static_assert(sizeof(ZTSFMTNUMDESC) == 40);
static_assert(offsetof(ZTSFMTNUMDESC, value) == 8);
static_assert(offsetof(ZTSFMTNUMDESC, out) == 24);
static_assert(offsetof(ZTSFMTNUMDESC, out_length) == 36);

// Descriptor of host_format_to_buffer: a character value formatted into a field.
struct ZTSFMTTEXTDESC {
    int32_t width;         // 0: format width (0 = the value's length)
    int32_t reserved04;    // 4
    const char* text;      // 8: the value's characters
    int32_t text_length;   // 16
    int32_t reserved20;    // 20
    char* out;             // 24: output buffer
    int32_t out_capacity;  // 32
    int32_t out_length;    // 36: set by the host
};
static_assert(sizeof(ZTSFMTTEXTDESC) == 40);
static_assert(offsetof(ZTSFMTTEXTDESC, text) == 8);
static_assert(offsetof(ZTSFMTTEXTDESC, text_length) == 16);
static_assert(offsetof(ZTSFMTTEXTDESC, out) == 24);
static_assert(offsetof(ZTSFMTTEXTDESC, out_length) == 36);

// Format information record of host_find_format: the format's width and
// narrow width as 16-bit values at offsets 2 and 4.
struct ZTSFMTINFO {
    int16_t reserved0;     // 0
    int16_t width;         // 2
    int16_t narrow_width;  // 4
    int16_t decimals;      // 6
};
static_assert(offsetof(ZTSFMTINFO, width) == 2);
static_assert(offsetof(ZTSFMTINFO, narrow_width) == 4);

// The host's format catalogue: the formats it can print values with, and format
// handles (instances of a format with a width and decimals, numbered above 100).
//
// Numeric formats: w.d (also written Fw.d), Dw.d, INTw., BESTw., Ew., PERCENTw.d,
// PVALUEw.d.  Date formats (date values): DATE, WEEKDATX, WEEKV, MONYY, YYQC, YEAR,
// E8601DA (ISO yyyy-mm-dd, the format the data set reader gives ISO date columns).
// Datetime formats (datetime values): DATETIME, DTDATE, DTWKDATX, DTMONYY, DTYYQC,
// DTYEAR, E8601DT (ISO yyyy-mm-ddThh:mm:ss, the format of ISO datetime columns).
// Time formats (seconds): TIME, HHMM, HOUR, MMSS.  Character formats: $w. and $CHARw.
//
// Every numeric format prints the ordinary missing value as "." and a special
// missing value as its letter ("A".."Z", "_"), right-aligned; a value that does
// not fit its width prints as asterisks.
#pragma once

#include <string>
#include <string_view>

namespace host::ds {

// Statuses of the format services (their texts are defined with the services).
enum : int32_t {
    kFormatUnknown = static_cast<int32_t>(0x80000841u),
    kFormatBadRequest = static_cast<int32_t>(0x80000842u),
    kFormatNotAvailable = 0x843,  // a warning: some format is not in the catalogue
};

enum class FmtKind {
    Fixed,
    D,
    Int,
    Best,
    E,
    Percent,
    PValue,
    Date,
    DtDate,
    DateTime,
    WeekDatx,
    DtWkDatx,
    WeekV,
    MonYY,
    DtMonYY,
    YYQC,
    DtYYQC,
    Year,
    DtYear,
    Time,
    HHMM,
    Hour,
    MMSS,
    IsoDate,
    IsoDateTime,
    YYMMDD,
    Char,
};

struct FormatDef {
    const char* name;  // upper case, as written
    FmtKind kind;
    int min_width, max_width, default_width;
    int default_decimals;
    int max_decimals;
    char category;  // 'n' numeric, 'd' date, 't' datetime, 's' time of day, 'c' character
};

// The format of a name (any case; "F" and "" both give w.d); null when unknown.
const FormatDef* find_format_def(std::string_view name);

// A format written as text: NAMEw.d, NAMEw., NAME., w.d, $w., $CHARw.
struct FormatSpec {
    std::string name;  // upper case; "F" for w.d
    int width = 0;     // 0 when not written
    int decimals = 0;
    bool has_decimals = false;
};
bool parse_format_spec(std::string_view text, FormatSpec& spec);
// NAMEw.d text of a format (the name "F" is written as such).
std::string format_spec_text(std::string_view name, int width, int decimals);

// The text of v printed with def in exactly width characters (width 0: the
// format's default width; out-of-range widths and decimals are brought into range).
std::string format_number(const FormatDef& def, int width, int decimals, double v);
// A character value printed with a character format: blank-padded or cut to width
// (width 0: the value as it stands).
std::string format_text(const FormatDef& def, int width, std::string_view text);

// Format handles.  A handle names one format with one width and decimals; the same
// triple always gives the same handle.  Handles start at 101; 99 means no format.
struct FormatInstance {
    const FormatDef* def;
    int width;
    int decimals;
    char padded_name[33];  // the name blank-padded to 32 characters, NUL after
};
int format_handle(const FormatDef* def, int width, int decimals);
const FormatInstance* format_instance(int handle);

// Text of v printed with the format of a handle; width > 0 overrides the handle's
// width.  Unknown handles (0, 99 among them) print like BEST.  trim drops the blanks
// around the text.
std::string format_with_handle(int handle, int width, double v, bool trim);
std::string format_text_with_handle(int handle, int width, std::string_view text);

}  // namespace host::ds

// The catalogue of the host's format and informat names with their categories
// (num, date, time, datetime, curr, char, binary, smf, stat).
#pragma once

struct ZINTFMTROW {
    const char* name;
    char kind;  // 'F' format, 'I' informat
    const char* category;
};

constexpr int kFormatCatalogRows = 687;
extern const ZINTFMTROW kFormatCatalog[kFormatCatalogRows];

// The XML writer state: one per step, with one item per BY variable.
#pragma once
#include <cstdint>

#include "frame/fields.h"

struct ZTSPOOL;
struct ZTSVARDESC;
struct ZTSFILE;
struct ZTSXMLVAL;

// One BY variable of the XML writer.
struct ZTSXMLVAR {
    uint32_t number;             // variable number in the input
    int32_t index;               // position among the BY variables, from 0
    ZTSVARDESC* descriptor;      // the host's descriptor of the variable
    ZTSNAME name;
    ZTSLABEL label;
    int32_t type;                // 1 numeric, 2 character
    int16_t format_width;
    int16_t format_decimals;
    int32_t format_id;           // 0 = no format
    ZTSNAME format_text;         // NAMEw.d
    ZTSLABEL open_tag;           // "<name>"
    ZTSLABEL close_tag;          // "</name>"
    char* raw_text;              // character value of the current observation (bound into the read)
    int32_t raw_length;          // the character variable's length; 0 for numeric
    double raw_number;           // numeric value of the current observation (bound into the read)
    char* value_text;            // buffer for the formatted value
    int32_t value_width;
    char* key_text;              // the formatted value as last produced
    int32_t key_length;
    void* dictionary;            // tree of the values met
    ZTSXMLVAL* spare;            // node ready for the next lookup
    int32_t next_id;             // number of distinct values met
    int32_t elements_opened;     // tree-document elements opened for this variable
    int32_t current_id;          // id of the current group's value
    char* saved_text;            // the group's BY value, kept by the BY-group reader
    double saved_number;
};

// One XML document of the writer.
struct ZTSXMLDOC {
    char fileref[8];
    ZTSFILE* file;
    int32_t record_length;
    uint8_t open;
};

struct ZTSXML {
    ZTSPOOL* pool;
    int32_t by_count;
    void* input;                 // the DATA= handle
    char libref[8];
    ZTSNAME member;
    ZTSLABEL label;
    ZTSLABEL display_name;
    const uint32_t* by_numbers;  // the BY variable numbers, owned by the caller
    ZTSXMLVAR* items;            // by_count entries, in BY order
    ZTSXMLDOC info;              // OUTXMLINFO=
    ZTSXMLDOC tree;              // OUTXMLTREE=
    uint8_t shared;              // both documents are the same file
    int32_t groups;              // BY groups recorded
    int32_t tree_nodes;
    ZTSXMLVAL* value_nodes;      // every dictionary node, newest first
    ZTSLABEL scratch[4];
    int32_t last_error;
    int32_t last_warning;
};

// Binds each BY variable's raw value into the input's read record (in BY order).
int bind_xml_by_variables(ZTSXML* writer, void* read_record);

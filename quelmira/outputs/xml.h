// The XML writer: its state (one per step, with one item per BY variable), the
// dictionary nodes of the BY values, and the routines of the information document
// (OUTXMLINFO=) and the BY-group tree document (OUTXMLTREE=).
//
// Every fragment of a document is one call of the file's write operation; nothing
// is built in memory beyond one fragment. Every text that comes from the data
// (names of data sets, labels, formatted values, character values) is escaped by
// one routine (write_xml_escaped), so that every document is well-formed whatever
// bytes the data hold.
#pragma once
#include <cstdint>

#include "frame/fields.h"
#include "frame/tree.h"
#include "intervals/intervals.h"

struct ZTSPOOL;
struct ZTSPROC;
struct ZTSVARDESC;
struct ZTSFILE;

// Statuses of the writer.
enum : int32_t {
    XML_OK = 0,
    XML_NO_MEMORY = -1,    // memory shortfall (creation or a dictionary node)
    XML_BAD_NAME = -2,     // a BY variable's name is not an XML name: no documents
    XML_BIND_FAILED = -3,  // a BY variable could not be bound into the input read
    XML_OPEN_FAILED = -11,
    XML_WRITE_FAILED = -12,
    XML_CLOSE_FAILED = -13,
    XML_BAD_REQUEST = -99,  // null writer or argument, or the document is not open
    XML_OPEN_WARNING = 11,
    XML_WRITE_WARNING = 12,
    XML_CLOSE_WARNING = 13,
};

// One entry of a BY variable's dictionary of values.
struct ZTSXMLVAL {
    ZTRENODE links;       // maintained by ztrebld
    char* key;            // the formatted value, blank-padded to the value width
    double raw_number;    // numeric BY value
    char* raw_text;       // character BY value (raw length bytes)
    int32_t id;           // position in order of first sight, from 0
    ZTSXMLVAL* previous;  // the writer's list of every node, newest first
    ZTSXMLVAL* next;
};

// One BY variable of the XML writer.
struct ZTSXMLVAR {
    uint32_t number;         // variable number in the input
    int32_t index;           // position among the BY variables, from 0
    ZTSVARDESC* descriptor;  // the host's descriptor of the variable
    ZTSNAME name;
    ZTSLABEL label;
    int32_t type;  // 1 numeric, 2 character
    int16_t format_width;
    int16_t format_decimals;
    int32_t format_id;        // 0 (or the host's "none") = no format
    ZINTFMTTEXT format_text;  // NAMEw.d, as write_format_spec writes it
    ZTSLABEL open_tag;        // "<name>"
    ZTSLABEL close_tag;       // "</name>"
    char* raw_text;           // character value of the current observation (bound into the read)
    int32_t raw_length;       // the character variable's length; 0 for numeric
    double raw_number;        // numeric value of the current observation (bound into the read)
    char* value_text;         // buffer for the formatted value
    int32_t value_width;
    char* key_text;  // the formatted value as last produced
    int32_t key_length;
    ZTRENODE* dictionary;     // tree of the values met
    ZTSXMLVAL* spare;         // node ready for the next lookup, with its buffers
    int32_t next_id;          // number of distinct values met
    int32_t elements_opened;  // tree-document elements opened for this variable
    int32_t current_id;       // id of the current group's value
    char* saved_text;         // the group's BY value, kept by the BY-group reader
    double saved_number;
};

// One XML document of the writer.
struct ZTSXMLDOC {
    char fileref[8];
    ZTSFILE* file;
    int32_t record_length;
    uint8_t open;
    uint8_t write_failed;  // a write failed: the document is lost, said once
};

struct ZTSXML {
    ZTSPOOL* pool;
    int32_t by_count;
    void* input;  // the DATA= handle
    char libref[8];
    ZTSNAME member;
    ZTSLABEL label;
    ZTSLABEL display_name;
    const int32_t* by_numbers;  // the BY variable numbers, owned by the caller
    ZTSXMLVAR* items;           // by_count entries, in BY order
    ZTSXMLDOC info;             // OUTXMLINFO=
    ZTSXMLDOC tree;             // OUTXMLTREE=
    uint8_t shared;             // both documents are the same file
    int32_t groups;             // BY groups recorded
    int32_t tree_nodes;
    ZTSXMLVAL* value_nodes;  // every dictionary node, newest first
    ZTSLABEL scratch[4];
    int32_t last_error;
    int32_t last_warning;
    // Smallest changed BY position since the last recorded group, carried over a
    // switch whose lookup ran short of memory (0 = none).
    int32_t pending_position;
    // The session encoding: its name in the XML declaration, and whether the
    // session bytes are UTF-8 (escaping and name checks read characters, not bytes).
    ZTSNAME encoding;
    uint8_t utf8;
    uint8_t windows1252;
    // The series element of the tree document.
    uint8_t series_open;
    ZTSLABEL series_close;
    // Fragment buffer of the escaped texts: grown from the pool as a text needs.
    char* fragment;
    int64_t fragment_capacity;
};

// ---- the writer (xml_writer.cpp) ------------------------------------------------

// Builds the writer. -99 for a null pool, input or out; -1 on memory shortfall;
// -2 when a BY variable's name is not an XML name (message 134 names it); else 0.
// *out is null on every failure.
int create_xml_writer(ZTSPOOL* pool, void* input, const int32_t* by_numbers, int by_count, int tree_record_length,
                      ZTSXML** out);
// Releases everything the writer holds and sets *writer to null.
void free_xml_writer(ZTSXML** writer);
// Binds each BY variable's raw value into the input's read record (in BY order).
int bind_xml_by_variables(ZTSXML* writer, void* read_record);
// Opens the documents (one file when the filerefs are equal) and writes their heads.
int open_xml_documents(ZTSXML* writer, const char* info_fileref, const char* tree_fileref);
// Writes "</TREE>" and closes the documents.
int close_xml_documents(ZTSXML* writer);

// One fragment to document 0 (information) or any other (tree). -99 for a null
// writer; 0 without writing for a length of 0 or less; -99 when the document is
// not open; else the fragment status (0, 12 or -12).
int write_xml_text(ZTSXML* writer, int32_t document, const char* text, int32_t length);
// How a text is escaped: element content, an attribute value, or the inside of a
// CDATA section.
enum class XmlEscape { Text, Attribute, CData };
// One fragment: the text escaped as `mode` asks. Status as write_xml_text, or -1
// when the fragment buffer could not grow.
int write_xml_escaped(ZTSXML* writer, int32_t document, const char* text, int64_t length, XmlEscape mode);
// Writes the escaped form of `text` into `out` (at most `capacity` bytes) and
// returns the length the escaped form needs (which may exceed capacity).
// Under windows-1252 (windows1252) the five bytes that encoding leaves undefined are
// written as U+FFFD.
int64_t escape_xml_text(const char* text, int64_t length, XmlEscape mode, bool utf8, char* out, int64_t capacity,
                        bool windows1252 = false);
// True when `name` (length bytes) is an XML name: a letter or "_" first, then
// letters, digits, "_", "-" or "."; letters include those of the session encoding.
bool is_xml_name(const char* name, int32_t length, bool utf8);
// True when the session encoding is UTF-8.
bool session_is_utf8();
// Checks the analysis variables' names (they name tree-document elements): each
// that is not an XML name gets message 134. False when one was bad.
bool check_xml_analysis_names(ZTSPROC* s);

// A double in the shortest text that reads back to the same value, right-aligned
// in at least `width` characters; a missing value as the host formatter writes it.
// Returns the length (at most capacity).
int32_t format_xml_number(double value, int32_t width, char* out, int32_t capacity);

int write_xml_variable_information(ZTSXML* writer, int32_t number, const ZTSNAME* name, int32_t type, int32_t length,
                                   const ZINTFMTTEXT* format, const ZTSLABEL* label);
int write_xml_by_variable_list(ZTSXML* writer);
void write_xml_id_variable_information(ZTSPROC* s);
void write_xml_analysis_variable_list(ZTSPROC* s);
void write_xml_id_value(ZTSPROC* s);

// ---- the BY-group tree (xml_tree.cpp) --------------------------------------------

int xml_recorded_groups(const ZTSXML* writer);
int begin_xml_by_tree(ZTSXML* writer);
int switch_xml_by_group(ZTSXML* writer, int position);
int write_xml_trailer(ZTSXML* writer);
void switch_xml_series_element(ZTSPROC* s, const ZTSNAME* name);
void write_xml_desc_stats(ZTSPROC* s);
// The dictionaries' comparator (ztrebld's compare routine): kind > 0 compares that
// many bytes of the texts whose pointers stand at the key position; 0 the int32
// values there; -2 the doubles with every non-finite value lowest; -7 the doubles
// numerically, unordered pairs equal; any other kind 0.
int compare_xml_keys(const ZTRENODE* a, const ZTRENODE* b, int32_t kind, int32_t key_position);

// Internal to the writer: a new dictionary node with its key (and raw-text)
// buffers, put at the head of the node list; null on a shortfall (noted).
ZTSXMLVAL* new_xml_value_node(ZTSXML* writer, ZTSXMLVAR& v);
// Frees every dictionary node with its buffers.
void free_xml_value_nodes(ZTSXML* writer);

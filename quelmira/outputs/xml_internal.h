// Helpers shared by the XML writer's two files: the status rule of a routine that
// writes several fragments, and the small fragment writers.
#pragma once
#include <cstdint>

#include "outputs/xml.h"

struct ZTSPROC;

// The ID variable's display format: its host id and width (0 = the format's own).
struct XmlIdFormat {
    int32_t id;
    int32_t width;
};

// A routine goes on after a failed fragment and returns 0 when every fragment
// returned 0, else the status of the last one that did not.
struct Last {
    int value = 0;
    void operator()(int status) {
        if (status != 0) value = status;
    }
};

namespace xmlw {

// Collects the host's shortfall (or `wanted` bytes when the host counted none) and
// notes it; records -1 as the writer's last error. False when nothing was short.
bool note_shortfall(ZTSXML* w, int64_t wanted);
// A fragment given as a terminated literal.
int put(ZTSXML* w, int32_t doc, const char* literal);
// The first n bytes of scratch text 0 (nothing for a negative n).
int put_scratch(ZTSXML* w, int32_t doc, int n);
// True when the document's file is open.
bool is_open(const ZTSXML* w, int32_t doc);
// head, the number in its shortest form (at least `width` wide), tail: one fragment.
int put_number_element(ZTSXML* w, int32_t doc, const char* head, double value, int32_t width, const char* tail);
// <element QOXEpoch="value"><![CDATA[ the value formatted with the format ]]></element>
int put_dated(ZTSXML* w, int32_t doc, const char* element, double value, XmlIdFormat format);

}  // namespace xmlw

// The ID variable's display format, for its dated values.
XmlIdFormat xml_id_format(const ZTSPROC* s);

// The BY-group tree document, the BY-value dictionaries and the elements the
// information document gets from them.
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "frame/abi/vardesc.h"
#include "frame/host_calls.h"
#include "frame/runstate.h"
#include "frame/runtime.h"
#include "numeric/values.h"
#include "outputs/outputs.h"
#include "outputs/xml.h"
#include "outputs/xml_internal.h"

using namespace xmlw;

namespace {

constexpr int kFlags = POOL_BLOCK;
// Byte offset of the key pointer inside a dictionary node. The tree hands this offset back to
// compare_xml_keys, which reads the pointer through it without knowing the node type.
constexpr int32_t kKeyPosition = static_cast<int32_t>(offsetof(ZTSXMLVAL, key));

// The cast holds only while links is the first member of ZTSXMLVAL, because a link's address is
// then also the node's address.
ZTSXMLVAL* node_of(ZTRENODE* links) { return reinterpret_cast<ZTSXMLVAL*>(links); }

int sign(int v) { return (v > 0) - (v < 0); }

// Tests the eleven exponent bits directly, so it is true for NaN and for infinity, without a
// floating-point comparison that a NaN would upset.
bool all_ones_exponent(double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return ((bits >> 52) & 0x7FF) == 0x7FF;
}

// Copies the field out with memcpy, since position is a plain byte offset and the field's type is
// known only from the comparison kind.
template <typename T>
T field_at(const ZTRENODE* node, int32_t position) {
    T value;
    std::memcpy(&value, reinterpret_cast<const char*>(node) + position, sizeof value);
    return value;
}

int32_t trimmed(const ZTSNAME& name) { return static_cast<int32_t>(get_trimmed_length(name.text, name.length)); }

}  // namespace

// Orders two nodes by the field at a byte offset. A positive kind is a byte count and compares
// what the field points to, zero compares 32-bit integers, and -2 and -7 compare doubles. A null
// node, a null key pointer or another kind gives 0, the same answer as for equal keys. The
// dictionaries here pass value_width as kind, so their keys compare as blank-padded text.
int compare_xml_keys(const ZTRENODE* a, const ZTRENODE* b, int32_t kind, int32_t position) {
    if (!a || !b) return 0;
    if (kind > 0) {
        const auto* pa = field_at<const unsigned char*>(a, position);
        const auto* pb = field_at<const unsigned char*>(b, position);
        if (!pa || !pb) return 0;
        return sign(std::memcmp(pa, pb, static_cast<size_t>(kind)));
    }
    if (kind == 0) {
        int32_t x = field_at<int32_t>(a, position), y = field_at<int32_t>(b, position);
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (kind == -2 || kind == -7) {
        double x = field_at<double>(a, position), y = field_at<double>(b, position);
        if (kind == -2) {
            bool sx = all_ones_exponent(x), sy = all_ones_exponent(y);
            // Values with an all-ones exponent sort before the rest and equal each other. Without
            // this step a NaN would compare as neither less nor greater and so seem equal to every
            // number.
            if (sx || sy) return sx && sy ? 0 : sx ? -1 : 1;
        }
        return x < y ? -1 : x > y ? 1 : 0;
    }
    return 0;
}

// ---- dictionary nodes --------------------------------------------------------------

ZTSXMLVAL* new_xml_value_node(ZTSXML* w, ZTSXMLVAR& v) {
    // Makes a node with its key buffer and, for character variables, a raw-text buffer. The
    // allocations are chained, so once one fails the later ones are not tried, and what was
    // obtained is given back before the shortfall is noted.
    auto* node = static_cast<ZTSXMLVAL*>(pool_alloc(w->pool, sizeof(ZTSXMLVAL), kFlags));
    char* key = node ? static_cast<char*>(pool_alloc(w->pool, v.value_width, kFlags)) : nullptr;
    char* raw =
        node && key && v.raw_length > 0 ? static_cast<char*>(pool_alloc(w->pool, v.raw_length, kFlags)) : nullptr;
    if (!node || !key || (v.raw_length > 0 && !raw)) {
        if (key) pool_free(w->pool, key, v.value_width);
        if (node) pool_free(w->pool, node, sizeof(ZTSXMLVAL));
        note_shortfall(w, static_cast<int64_t>(sizeof(ZTSXMLVAL)) + v.value_width + v.raw_length);
        return nullptr;
    }
    node->key = key;
    node->raw_text = raw;
    // Each node goes on the writer's own list as soon as it exists, whether or not it ever enters
    // a dictionary. That list is what free_xml_value_nodes walks, so unused spares are released
    // too.
    node->next = w->value_nodes;
    if (w->value_nodes) w->value_nodes->previous = node;
    w->value_nodes = node;
    return node;
}

void free_xml_value_nodes(ZTSXML* w) {
    // the key and raw-text sizes are the owning variable's; the pool knows them too
    ZTSXMLVAL* n = w->value_nodes;
    while (n) {
        // The successor has to be read before the node holding it is released.
        ZTSXMLVAL* next = n->next;
        if (n->key) pool_free(w->pool, n->key);
        if (n->raw_text) pool_free(w->pool, n->raw_text);
        pool_free(w->pool, n, sizeof(ZTSXMLVAL));
        n = next;
    }
    w->value_nodes = nullptr;
    // The spares were on the list just released, so the pointers to them must go as well. The null
    // test lets this run on a writer whose items were never allocated.
    for (int32_t i = 0; w->items && i < w->by_count; ++i) w->items[i].spare = nullptr;
}

namespace {

// The key text of a numeric value without a format: the shortest text that reads
// back to the value (-0 as 0); a missing value as the formatter writes it.
int key_number_text(double value, char* out, int32_t width) {
    if (numeric::is_missing_value(value)) return host_format_text(out, width, "%g", value);
    if (value == 0.0) value = 0.0;
    char digits[64];
    auto r = std::to_chars(digits, digits + sizeof digits, value);
    int n = static_cast<int>(r.ptr - digits);
    // A text longer than the field is cut. In a 24-byte field this does not happen, as the
    // shortest text of a double has at most 24 characters, for example -1.7976931348623157e+308.
    if (n > width) n = width;
    std::memcpy(out, digits, static_cast<size_t>(n));
    return n;
}

// Formats a BY value into the variable's value text: key text and key length.
void format_by_value(ZTSXMLVAR& v, double number, const char* text) {
    // Fills value_text, a single buffer per variable that each call overwrites, so key_text and
    // key_length describe only the latest value. The branches are numeric or character, each with
    // a format and width, a format alone, or no format.
    const int32_t width = v.value_width;
    char* out = v.value_text;
    int n = 0;
    if (v.type == 1) {
        if (v.format_id != 0 && v.format_width > 0)
            n = host_format_text(out, width, "%*.$f", static_cast<int>(v.format_width), static_cast<int>(v.format_id),
                                 number);
        else if (v.format_id != 0)
            n = host_format_text(out, width, "%.$f", static_cast<int>(v.format_id), number);
        else
            n = key_number_text(number, out, width);
    } else if (v.format_id != 0 && v.format_width > 0) {
        ZTSFMTTEXTDESC d{};
        d.width = v.format_width;
        d.text = text;
        d.text_length = v.raw_length;
        d.out = out;
        d.out_capacity = width;
        host_format_to_buffer(&d, v.format_id);
        n = d.out_length;
    } else if (v.format_id != 0) {
        n = host_format_text(out, width, "%.$*s", static_cast<int>(v.format_id), static_cast<int>(v.raw_length), text);
    } else {
        n = static_cast<int>(copy_to_field(text, v.raw_length, out, width));
    }
    if (n < 0) n = 0;
    if (n > width) n = width;
    // Blanks fill the rest of the field because dictionary keys are compared over the full width;
    // leftovers of the previous value would make equal values differ.
    if (n < width) std::memset(out + n, ' ', static_cast<size_t>(width - n));
    v.key_text = out;
    if (v.type == 1) {
        // A formatted number may carry leading blanks, so key_text points past them at the
        // returned offset. Character values keep theirs and start at the buffer's beginning.
        int32_t length = 0, offset = 0;
        justify_field(out, width, 'l', &length, &offset);
        v.key_text = out + offset;
        v.key_length = length;
    } else {
        v.key_length = n;
    }
}

// Looks the current value of BY variable i up in its dictionary.
int look_up(ZTSXML* w, int32_t i) {
    ZTSXMLVAR& v = w->items[i];
    if (!v.value_text) return XML_NO_MEMORY;
    // The lookup needs a complete node before it knows whether the value is new. The spare is that
    // node: it is refilled at each lookup and used up only when it enters the dictionary.
    if (!v.spare && !(v.spare = new_xml_value_node(w, v))) return XML_NO_MEMORY;
    ZTSXMLVAL* node = v.spare;
    if (v.type == 1)
        node->raw_number = v.raw_number;
    else
        copy_to_field(v.raw_text, v.raw_length, node->raw_text, v.raw_length);
    // The key is the formatted text, so raw values that format alike share one entry and one id,
    // and the entry keeps the raw value that was met first.
    format_by_value(v, node->raw_number, node->raw_text);
    std::memcpy(node->key, v.value_text, static_cast<size_t>(v.value_width));
    ZTRENODE* found = ztrebld(&v.dictionary, &node->links, v.value_width, kKeyPosition, &compare_xml_keys);
    if (!found) {
        host_internal_error("XML writer: the dictionary of %*s is being walked", static_cast<int>(trimmed(v.name)),
                            v.name.text);
        return XML_BAD_REQUEST;
    }
    // Another node coming back means the value is already known. The spare stays out of the tree
    // and serves the next lookup.
    if (found != &node->links) {
        v.current_id = node_of(found)->id;
        return XML_OK;
    }
    // The spare itself is now in the tree, so it gets the next id and must be replaced. If the
    // replacement fails, the value still keeps its id: a repeated lookup allocates a new spare and
    // then finds the entry.
    node->id = v.next_id++;
    v.current_id = node->id;
    v.spare = new_xml_value_node(w, v);
    return v.spare ? XML_OK : XML_NO_MEMORY;
}

int open_by_element(ZTSXML* w, int32_t i) {
    ZTSXMLVAR& v = w->items[i];
    int n = host_format_text(w->scratch[0].text, 256, "<%*s id=\"%li\">", static_cast<int>(trimmed(v.name)),
                             v.name.text, static_cast<int64_t>(v.current_id));
    // Both counts end up in the trailer's TreeNodeSummary, so they move with each opening tag and
    // not with each lookup.
    v.elements_opened += 1;
    w->tree_nodes += 1;
    return put_scratch(w, 1, n);
}

int close_by_element(ZTSXML* w, int32_t i) {
    const ZTSXMLVAR& v = w->items[i];
    return write_xml_text(w, 1, v.close_tag.text, v.close_tag.length);
}

}  // namespace

int xml_recorded_groups(const ZTSXML* writer) { return writer ? writer->groups : 0; }

int begin_xml_by_tree(ZTSXML* w) {
    if (!w) return XML_BAD_REQUEST;
    // All lookups come before the first write, so a shortage of memory returns with nothing in the
    // tree document.
    for (int32_t i = 0; i < w->by_count; ++i) {
        int r = look_up(w, i);
        if (r < 0) return r;
    }
    // The ROOT element counts as the first node. With two BY variables the count is 3 after this
    // call, 4 after a switch at position 2, and 6 after a further switch at position 1.
    w->tree_nodes = 1;
    Last st;
    if (is_open(w, 1)) {
        st(put(w, 1, "<ROOT>"));
        for (int32_t i = 0; i < w->by_count; ++i) st(open_by_element(w, i));
    }
    w->groups = 1;
    w->pending_position = 0;
    return st.value;
}

int switch_xml_by_group(ZTSXML* w, int position) {
    if (!w) return XML_BAD_REQUEST;
    if (position < 1 || position > w->by_count) return XML_BAD_REQUEST;
    // a switch that ran short of memory left its changed position for this one
    if (w->pending_position > 0 && w->pending_position < position) position = w->pending_position;
    const int32_t j = position - 1;
    // Every variable from the changed one inward is looked up before anything is written, so a
    // failure leaves the document properly nested and the group uncounted.
    for (int32_t i = j; i < w->by_count; ++i) {
        int r = look_up(w, i);
        if (r < 0) {
            w->pending_position = position;
            return r;
        }
    }
    Last st;
    if (is_open(w, 1)) {
        // Elements are nested in BY order, so they close from the innermost outward and open from
        // the changed one inward. The closing tags carry no id, so the ids replaced above do no
        // harm here.
        for (int32_t i = w->by_count - 1; i >= j; --i) st(close_by_element(w, i));
        for (int32_t i = j; i < w->by_count; ++i) st(open_by_element(w, i));
    }
    w->groups += 1;
    w->pending_position = 0;
    return st.value;
}

namespace {

int put_dictionary(ZTSXML* w, ZTSXMLVAR& v) {
    Last st;
    st(write_xml_text(w, 0, v.open_tag.text, v.open_tag.length));
    int32_t status = ZTRE_NODE;
    // A null link ends the loop both at the end of the walk and on a failure; status tells them
    // apart afterwards.
    while (ZTRENODE* links = ztreord_next(v.dictionary, &status)) {
        ZTSXMLVAL* node = node_of(links);
        st(put_scratch(w, 0,
                       host_format_text(w->scratch[0].text, 256, "<Value id=\"%i\">", static_cast<int>(node->id))));
        if (v.type == 1) {
            st(put_number_element(w, 0, "<Raw>", node->raw_number, 32, "</Raw>"));
        } else {
            st(put(w, 0, "<Raw><![CDATA["));
            st(write_xml_escaped(w, 0, node->raw_text, v.raw_length, XmlEscape::CData));
            st(put(w, 0, "]]></Raw>"));
        }
        // The text is formatted again from the stored raw value, because the node's key holds the
        // padded field without the offset and length of its visible part. This overwrites
        // value_text, key_text and key_length of the variable.
        format_by_value(v, node->raw_number, node->raw_text);
        st(put(w, 0, "<Formatted><![CDATA["));
        st(write_xml_escaped(w, 0, v.key_text, v.key_length, XmlEscape::CData));
        st(put(w, 0, "]]></Formatted>"));
        st(put(w, 0, "</Value>"));
    }
    if (status == ZTRE_NO_MEMORY) {
        note_shortfall(w, static_cast<int64_t>(sizeof(ZTREWALK)));
        st(XML_NO_MEMORY);
    } else if (status == ZTRE_OVERFLOW) {
        host_internal_error("XML writer: the dictionary of %*s is deeper than its walk",
                            static_cast<int>(trimmed(v.name)), v.name.text);
    }
    // The closing tag is written even after a walk that stopped early, so the document stays well
    // formed.
    st(write_xml_text(w, 0, v.close_tag.text, v.close_tag.length));
    return st.value;
}

}  // namespace

int write_xml_trailer(ZTSXML* w) {
    if (!w) return XML_BAD_REQUEST;
    Last st;
    // The tree part is finished first: in a shared file the open BY elements must be closed before
    // the value information is written at the outer level. With a shared file and no groups there
    // is nothing to close.
    if (is_open(w, 1)) {
        if (w->groups > 0) {
            for (int32_t i = w->by_count - 1; i >= 0; --i) st(close_by_element(w, i));
            st(put(w, 1, "</ROOT>"));
        } else if (!w->shared) {
            // a tree document of its own still gets its root element
            st(put(w, 1, "<ROOT>"));
            st(put(w, 1, "</ROOT>"));
        }
    }
    if (is_open(w, 0)) {
        st(put(w, 0, "<VariableValueInformation>"));
        for (int32_t i = 0; i < w->by_count; ++i) st(put_dictionary(w, w->items[i]));
        st(put(w, 0, "</VariableValueInformation>"));
        st(put_scratch(w, 0,
                       host_format_text(w->scratch[0].text, 256, "<TreeNodeSummary total=\"%i\">",
                                        static_cast<int>(w->tree_nodes))));
        // For each variable, nodes is how often its element was opened and number is the id that
        // its next new value would get.
        for (int32_t i = 0; i < w->by_count; ++i) {
            const ZTSXMLVAR& v = w->items[i];
            st(put_scratch(w, 0,
                           host_format_text(w->scratch[0].text, 256, "<%*s nodes=\"%i\" number=\"%i\"/>",
                                            static_cast<int>(trimmed(v.name)), v.name.text,
                                            static_cast<int>(v.elements_opened), static_cast<int>(v.next_id))));
        }
        st(put(w, 0, "</TreeNodeSummary>"));
    }
    return st.value;
}

// ---- series elements -----------------------------------------------------------------

void switch_xml_series_element(ZTSPROC* s, const ZTSNAME* name) {
    ZTSXML* w = s ? s->xml : nullptr;
    if (!w || !s->xmltree_given) return;
    // The previous element is closed first, with the tag saved when it was opened. A null name
    // therefore only closes, which is how the last series element is ended.
    if (w->series_open) {
        write_xml_text(w, 1, w->series_close.text, w->series_close.length);
        w->series_open = 0;
    }
    if (!name) return;
    const int length = static_cast<int>(get_trimmed_length(name->text, name->length));
    put_scratch(w, 1, host_format_text(w->scratch[0].text, 256, "<%*s>", length, name->text));
    w->series_open = 1;
    // The closing tag is built now because the name belongs to the caller and may not be at hand
    // at the next switch. A failed format leaves length 0, which writes nothing.
    int n = host_format_text(w->series_close.text, 256, "</%*s>", length, name->text);
    w->series_close.length = static_cast<int16_t>(n < 0 ? 0 : n);
}

void write_xml_desc_stats(ZTSPROC* s) {
    ZTSXML* w = s ? s->xml : nullptr;
    if (!w || !s->xmltree_given || !s->xml_descstats) return;
    ZTSCUR& c = s->cur;
    // This runs before the test for an open document, so it happens even when there is no tree
    // file to write to.
    set_span_values(c);
    if (!is_open(w, 1)) return;
    put(w, 1, "<DESCSTATS>");
    put_number_element(w, 1, "<STATUS V=\"", c.status, 0, "\"/>");
    if (s->id.id_given && s->group.id_variable >= 1) {
        put_dated(w, 1, "Start", c.sum_start, xml_id_format(s));
        put_dated(w, 1, "End", c.sum_end, xml_id_format(s));
    }
    put_number_element(w, 1, "<STARTOBS V=\"", c.sum_startobs, 0, "\"/>");
    put_number_element(w, 1, "<ENDOBS V=\"", c.sum_endobs, 0, "\"/>");
    put_scratch(w, 1,
                host_format_text(w->scratch[0].text, 256, "<NOBS V=\"%li\"/>", static_cast<int64_t>(c.desc.nobs)));
    put_scratch(w, 1, host_format_text(w->scratch[0].text, 256, "<N V=\"%li\"/>", static_cast<int64_t>(c.desc.n)));
    put_scratch(w, 1,
                host_format_text(w->scratch[0].text, 256, "<NMISS V=\"%li\"/>", static_cast<int64_t>(c.desc.nmiss)));
    // Width 12 pads on the left inside the attribute: 2.5 is written as nine blanks and 2.5. The
    // fields above use width 0 and get no padding.
    put_number_element(w, 1, "<MIN V=\"", c.desc.minimum, 12, "\"/>");
    put_number_element(w, 1, "<MAX V=\"", c.desc.maximum, 12, "\"/>");
    put_number_element(w, 1, "<MEAN V=\"", c.desc.mean, 12, "\"/>");
    put_number_element(w, 1, "<STDDEV V=\"", c.desc.stddev, 12, "\"/>");
    put(w, 1, "</DESCSTATS>");
}

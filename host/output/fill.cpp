// The calls that fill an object (its lines, properties, columns and rows) applied to
// it: where the store is built as they come (the output's thread), or kept in the
// object as recorded and applied by the worker that renders it.
#include "host/output/fill.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "host/output/items.h"
#include "host/output/report.h"
#include "host/output/spent.h"
#include "host/output/step.h"

namespace host::out {

namespace {

void replay_define_column(Object& o, const Items& it, Spent& parts) {
    // the column is built where it stays
    if (o.columns.empty()) o.columns.reserve(16);  // a table has a few columns
    Column& c = parts.column_of(o.columns);
    c.type = it.int_value(DLVATTR_COLUMN_TYPE, 0);
    c.name.assign(it.view(DLVATTR_NAME));
    c.label.assign(it.view(DLVATTR_LABEL));
    c.templ.assign(it.view(DLVATTR_TEMPLATE));
    c.format.assign(it.view(DLVATTR_FORMAT));
    c.width = it.int_value(DLVATTR_WIDTH, -1);
    c.decimals = it.int_value(DLVATTR_DECIMALS, -1);
    c.tag337 = it.int_value(DLVATTR_TAG337, 0);
    c.length = it.int_value(DLVATTR_LENGTH, 0);
    c.buffer = it.find(DLVATTR_BUFFER)->value.ptr;  // the module's field, never read here
    it.pairs_into(c.properties, parts);
}

// A row from the bytes its call recorded. Built away from the store (st null), the
// rows stay in memory (such an object's calls are few: see defer).
void replay_row(StepOutput* st, Object& o, const char* at) {
    o.rows.begin_row();
    for (const Column& c : o.columns) {
        if (c.type == DLVCOL_INT || c.type == DLVCOL_COUNT) {
            int32_t v;
            std::memcpy(&v, at, 4);
            at += 4;
            o.rows.add_cell(Value::of_int(v, c.type == DLVCOL_INT ? Value::Int : Value::Count));
        } else if (c.type == DLVCOL_DOUBLE) {
            double v;
            std::memcpy(&v, at, 8);
            at += 8;
            o.rows.add_cell(Value::of_double(v));
        } else {
            // exactly LENGTH bytes of the module's field
            const size_t n = c.length > 0 ? static_cast<size_t>(c.length) : 0;
            o.rows.add_cell(Value::of_text(std::string(at, n)));
            at += n;
        }
    }
    // a long table (one across every BY group) keeps its rows in a scratch file
    if (st && o.rows.memory_bytes() >= kept_memory_limit() && !o.rows.keep_in_scratch() && !st->rows_unkept) {
        st->rows_unkept = true;
        printed_failure("printed output", std::string("cannot write a scratch file: ") + std::strerror(errno));
    }
}

}  // namespace

// A call that fills an object (a line, properties, a column, the end of the columns,
// a row, the close of a data object) applied to it, its parts taken from `parts`.
void apply_content(Object& o, const RecHead& h, const Items& it, const char* bytes, Spent& parts, StepOutput* st) {
    switch (h.what) {
        case Rec::Entry: {
            Entry& e = parts.entry_of(o.entries);
            e.label.assign(it.view(DLVATTR_LABEL));
            Items::set_value(e.value, it.find(DLVATTR_VALUE));
            e.format.assign(it.view(DLVATTR_FORMAT));
            e.width = it.int_value(DLVATTR_WIDTH, -1);
            return;
        }
        case Rec::Property:
            it.pairs_into(o.properties, parts);
            return;
        case Rec::Column:
            replay_define_column(o, it, parts);
            return;
        case Rec::EndColumns:
            o.columns_ended = true;
            // the rows the create announced (a hint: more or fewer may come)
            if (o.row_count > 0) o.rows.reserve(static_cast<size_t>(std::min(o.row_count, 1 << 16)), o.columns.size());
            return;
        case Rec::Row:
            replay_row(st, o, bytes);
            return;
        case Rec::CloseData:
            o.closed = true;
            // no module pointer is kept after CLOSE
            for (Column& c : o.columns) c.buffer = nullptr;
            return;
        default:
            return;
    }
}

bool fills_object(Rec what) {
    switch (what) {
        case Rec::Entry:
        case Rec::Property:
        case Rec::Column:
        case Rec::EndColumns:
        case Rec::Row:
        case Rec::CloseData:
            return true;
        default:
            return false;
    }
}

void apply_deferred(Object& o, Spent& parts, StepOutput* st) {
    Object::Deferred& d = o.deferred;
    if (!d.on) return;
    d.on = false;
    thread_local std::vector<ZDLVATTR> items;
    const char* data = d.records.data();
    for (size_t at = 0; at < d.records.size();) {
        RecHead h;
        std::memcpy(&h, data + at, sizeof h);
        const Items it(unpacked_items(data + at, h, items), h.items);
        apply_content(o, h, it, bytes_of(data + at, h), parts, st);
        at += record_size(h);
    }
    d.records.clear();
    d.entries = d.columns = d.rows = 0;
}

}  // namespace host::out

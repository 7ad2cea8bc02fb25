// The VAR and CROSSVAR statements: one settings record per statement, one series per
// distinct analysis variable.
#include <algorithm>
#include <cstring>

#include "frame/abi/vardesc.h"
#include "frame/host_calls.h"
#include "frame/readers.h"
#include "frame/runtime.h"
#include "frame/statements.h"

using namespace qm;

namespace {

const char* const kAccumulationNames[] = {"NONE",   "TOTAL", "AVERAGE", "FIRST", "LAST", "MINIMUM", "MAXIMUM",
                                          "MEDIAN", "STD",   "USS",     "CSS",   "NOBS", "N",       "NMISS"};
const char* const kTransformNames[] = {"NONE", "LOG", "SQRT", "LOGIT", "BOXCOX"};

void set_name(ZTSNAME* field, const char* text) {
    int64_t n = static_cast<int64_t>(std::strlen(text));
    copy_padded(text, n, field->text, 32);
    field->length = static_cast<int16_t>(n);
}

void set_label(ZTSLABEL* field, int number) {
    std::memset(field->text, ' ', sizeof field->text);
    field->length = static_cast<int16_t>(host_message_text(field->text, 256, 719, number));
}

// Copies a number list into a new array of whole numbers from the first pool.
int32_t* lag_array(ZTSPROC* s, const ZTSSLOT& sl, int32_t& count) {
    count = list_count(sl);
    if (count <= 0) return nullptr;
    auto* out = static_cast<int32_t*>(pool_alloc(s->pool1, static_cast<int64_t>(count) * 4, POOL_PROC_ARRAY));
    if (out)
        for (int32_t i = 0; i < count; ++i) out[i] = static_cast<int32_t>(std::trunc(sl.elements.numbers[i]));
    return out;
}

bool is_by_variable(const ZTSPROC* s, int32_t number) {
    for (int32_t i = 0; i < s->nby; ++i)
        if (s->by_vars[i] == number) return true;
    return false;
}

}  // namespace

int get_accumulation_name(int code, ZTSNAME* name, ZTSLABEL* label) {
    bool known = code >= 0 && code <= 13;
    set_name(name, known ? kAccumulationNames[code] : "UNKNOWN");
    if (label) set_label(label, known ? 1300 + code : 1350);
    return known ? 0 : -1;
}

namespace {

// The series of one statement's variable list: BY variables are left out, the time
// ID and a variable already listed are skipped with a warning (the time ID silently
// under _ALL_); every other variable becomes the next series, named and labelled from
// its descriptor.
void add_statement_series(ZTSPROC* s, ZTSVARSTMT* vs, const ZTSSLOT* o, int32_t& made, bool& skipped) {
    const ZTSSLOT& first = o[VAR_SLOT_FIRST_NAME];
    bool all = given(first) && host_compare_bytes(first.value.name, "_ALL_", 5) == 0;

    const ZTSSLOT& list = o[VAR_SLOT_VARIABLES];
    for (int32_t k = 0; k < list_count(list); ++k) {
        int32_t number = list.elements.variables[k];
        if (is_by_variable(s, number)) continue;
        if (s->id.id_given && number == s->group.id_variable) {
            if (all) continue;
            host_message(719, 3001, static_cast<int>(s->id_name.length),
                         s->id_name.text);  // "The ID variable %*s is also ..."
            raise_rc(s, 4);
            skipped = true;
            continue;
        }
        int32_t earlier = -1;
        for (int32_t j = 0; j < made; ++j)
            if (static_cast<int32_t>(s->series[j].variable) == number) earlier = j;
        if (earlier >= 0) {
            host_message(719, 3002, static_cast<int>(s->series[earlier].name.length),
                         s->series[earlier].name.text);  // "The variable %*s is listed more ..."
            raise_rc(s, 4);
            skipped = true;
            continue;
        }
        ZTSSERIES* series = &s->series[made++];
        series->variable = static_cast<uint32_t>(number);
        series->stmt = vs;
        void* desc = nullptr;
        if (host_get_variable_info(s->ds[DS_DATA].handle, number, &desc) >= 0 && desc) {
            auto* d = static_cast<const ZTSVARDESC*>(desc);
            series->name.length = static_cast<int16_t>(std::min<int>(d->name_length, 32));
            copy_padded(d->name, series->name.length, series->name.text, 32);
            series->label.length = static_cast<int16_t>(std::min<int>(d->label_length, 256));
            copy_padded(d->label, series->label.length, series->label.text, 256);
        }
        s->cur.longest_name = std::max<int32_t>(s->cur.longest_name, series->name.length);
        s->cur.longest_label = std::max<int32_t>(s->cur.longest_label, series->label.length);
        if (vs->kind == STMT_KIND_VAR)
            ++s->nvar;
        else
            ++s->ncross;
    }
}

// TRANSFORM= with its name and label, and BOXCOX=.
void read_transform(ZTSVARSTMT* vs, const ZTSSLOT* o) {
    const ZTSSLOT& transform = o[VAR_SLOT_TRANSFORM];
    vs->transform = given(transform) ? code(transform) : 0;
    vs->transform_given = given(transform) ? 1 : 0;
    bool known = vs->transform >= 0 && vs->transform <= 4;
    set_name(&vs->transform_name, known ? kTransformNames[vs->transform] : "UNKNOWN");
    set_label(&vs->transform_label, known ? 1500 + vs->transform : 1599);
    if (given(o[VAR_SLOT_BOXCOX])) vs->boxcox = number(o[VAR_SLOT_BOXCOX]);
}

// DIF= and SDIF= (the latter only with a seasonal time ID), and the lags they give
// together; a memory shortfall is noted and raises the return code.
void read_differencing(ZTSPROC* s, ZTSVARSTMT* vs, const ZTSSLOT* o) {
    vs->dif = lag_array(s, o[VAR_SLOT_DIF], vs->dif_count);
    if (given(o[VAR_SLOT_SDIF])) {
        if (s->id.seasonality < 2)
            host_message(719, 3027);  // "SDIF= is ignored because the seasonality ..."
        else
            vs->sdif = lag_array(s, o[VAR_SLOT_SDIF], vs->sdif_count);
    }
    if (vs->dif_count + vs->sdif_count > 0) {
        vs->lag_count = vs->dif_count + vs->sdif_count;
        vs->lags =
            static_cast<int32_t*>(pool_alloc(s->pool1, static_cast<int64_t>(vs->lag_count) * 4, POOL_PROC_ARRAY));
        if (vs->lags) {
            for (int32_t i = 0; i < vs->dif_count; ++i) vs->lags[i] = vs->dif ? vs->dif[i] : 0;
            for (int32_t i = 0; i < vs->sdif_count; ++i)
                vs->lags[vs->dif_count + i] = vs->sdif ? vs->sdif[i] * s->id.seasonality : 0;
        }
    }
    int64_t shortfall = host_get_memory_shortfall();
    if (shortfall) {
        host_note_memory_shortfall(shortfall);
        raise_rc(s, 1016);
        host_set_status(s->rc, 0);
    }
}

// ACCUMULATE= (the ID statement's when not given), refused without a time ID.
void read_accumulation(ZTSPROC* s, ZTSVARSTMT* vs, const ZTSSLOT* o) {
    const ZTSSLOT& acc = o[VAR_SLOT_ACCUMULATE];
    if (given(acc)) {
        vs->accumulate = code(acc);
        vs->accumulate_given = 1;
    } else {
        vs->accumulate = s->id.accumulate;
        vs->accumulate_given = s->id.accumulate_given;
    }
    if (vs->accumulate != 0 && !s->id.id_given) {
        vs->accumulate = 0;
        vs->accumulate_given = 0;
        host_message(719, 3009);  // "ACCUMULATE= on a VAR or CROSSVAR ..."
        raise_rc(s, 4);
    }
    get_accumulation_name(vs->accumulate, &vs->acc_name, &vs->acc_label);
}

// SETMISSING= (a keyword or a number) and ZEROMISS=, each the ID statement's when not
// given.
void read_missing_handling(ZTSPROC* s, ZTSVARSTMT* vs, const ZTSSLOT* o) {
    if (given(o[VAR_SLOT_SETMISSING])) {
        vs->setmissing = code(o[VAR_SLOT_SETMISSING]);
        vs->setmissing_value = missing_value();
        vs->setmissing_given = 1;
    } else if (given(o[VAR_SLOT_SETMISSING_NUMBER])) {
        vs->setmissing = 100;
        vs->setmissing_value = number(o[VAR_SLOT_SETMISSING_NUMBER]);
        vs->setmissing_given = 1;
    } else {
        vs->setmissing = s->id.setmissing;
        vs->setmissing_value = s->id.setmissing_value;
        vs->setmissing_given = s->id.setmissing_given;
    }
    if (given(o[VAR_SLOT_ZEROMISS])) {
        vs->zeromiss = code(o[VAR_SLOT_ZEROMISS]);
        vs->zeromiss_given = 1;
    } else {
        vs->zeromiss = s->id.zeromiss;
    }
}

// Without both VAR and CROSSVAR series the statements lose their kind and both
// counts are the one there is.
void settle_statement_kinds(ZTSPROC* s) {
    if ((s->nvar > 0) != (s->ncross > 0)) {
        for (int32_t i = 0; i < s->an.statement_count; ++i) s->an.statements[i].kind = STMT_KIND_BOTH;
        if (s->nvar == 0)
            s->nvar = s->ncross;
        else
            s->ncross = s->nvar;
    }
}

// With INDEX= groups, the statements without one form a last group of their own.
void number_index_groups(ZTSPROC* s, int32_t with_index) {
    if (with_index > 0) {
        s->index_groups = with_index + 1;
        for (int32_t i = 0; i < s->an.statement_count; ++i)
            if (s->an.statements[i].kind != STMT_KIND_CROSSVAR && s->an.statements[i].group == 0)
                s->an.statements[i].group = s->index_groups;
    } else {
        s->index_groups = 0;
    }
}

// SORTNAMES: the series in the order of their names, without regard to case.
void sort_series_by_name(ZTSPROC* s, int32_t made) {
    for (int32_t i = 0; i < made; ++i)
        for (int32_t j = i + 1; j < made; ++j)
            if (compare_padded_nocase(s->series[j].name.text, s->series[j].name.length, s->series[i].name.text,
                                      s->series[i].name.length, 0) < 0)
                std::swap(s->series[i], s->series[j]);
}

}  // namespace

int read_var_statements(ZTSPROC* s) {
    const ZTSSTMT* st = statement(s);
    int32_t made = 0, statement_index = 0, with_index = 0;
    bool skipped = false;
    for (const ZTSVARNODE* node = st->first; node; node = node->next, ++statement_index) {
        ZTSVARSTMT* vs = &s->an.statements[statement_index];
        const ZTSSLOT* o = node->opts->slot;
        vs->kind = (node->letter == 'V' || node->letter == 'v') ? STMT_KIND_VAR : STMT_KIND_CROSSVAR;
        add_statement_series(s, vs, o, made, skipped);
        read_transform(vs, o);
        // INDEX= is counted whatever its value; INDEX=0 stands for no group of its
        // own, so that statement takes the next free one below
        if (given(o[VAR_SLOT_INDEX])) {
            vs->group = code(o[VAR_SLOT_INDEX]);
            ++with_index;
        }
        read_differencing(s, vs, o);
        read_accumulation(s, vs, o);
        read_missing_handling(s, vs, o);
    }

    s->nseries = made;
    if (skipped) host_message(719, 3003, made);  // "%d analysis series remain."
    settle_statement_kinds(s);
    number_index_groups(s, with_index);
    if (s->req.sortnames && made > 1) sort_series_by_name(s, made);
    return made;
}

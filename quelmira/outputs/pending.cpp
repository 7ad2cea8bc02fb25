// Output data sets and XML documents that are not built yet. The XML routines
// report themselves only when they are handed a writer (or the step has one):
// without XML filerefs they keep their "nothing requested" results silently.
#include "frame/calls.h"
#include "frame/not_built.h"
#include "frame/runstate.h"

int create_xml_writer(ZTSPOOL*, void*, const int32_t*, int, int, ZTSXML** writer) {
    QM_NOT_BUILT("create_xml_writer");
    if (writer) *writer = nullptr;
    return -1;
}
int open_xml_documents(ZTSXML* writer, const char*, const char*) {
    if (writer) QM_NOT_BUILT("open_xml_documents");
    return -99;
}
int write_xml_by_variable_list(ZTSXML* writer) {
    if (writer) QM_NOT_BUILT("write_xml_by_variable_list");
    return -99;
}
void write_xml_id_variable_information(ZTSPROC* s) {
    if (s && s->xml) QM_NOT_BUILT("write_xml_id_variable_information");
}
void write_xml_analysis_variable_list(ZTSPROC* s) {
    if (s && s->xml) QM_NOT_BUILT("write_xml_analysis_variable_list");
}
int xml_recorded_groups(const ZTSXML* writer) {
    if (writer) QM_NOT_BUILT("xml_recorded_groups");
    return 0;
}
int begin_xml_by_tree(ZTSXML* writer) {
    if (writer) QM_NOT_BUILT("begin_xml_by_tree");
    return -99;
}
int switch_xml_by_group(ZTSXML* writer, int) {
    if (writer) QM_NOT_BUILT("switch_xml_by_group");
    return -99;
}
int write_xml_trailer(ZTSXML* writer) {
    if (writer) QM_NOT_BUILT("write_xml_trailer");
    return -99;
}
void write_xml_id_value(ZTSPROC* s) {
    if (s && s->xml) QM_NOT_BUILT("write_xml_id_value");
}
int close_xml_documents(ZTSXML* writer) {
    if (writer) QM_NOT_BUILT("close_xml_documents");
    return -99;
}
void free_xml_writer(ZTSXML** writer) {
    if (writer && *writer) QM_NOT_BUILT("free_xml_writer");
}
int bind_xml_by_variables(ZTSXML* writer, void*) {
    if (writer) QM_NOT_BUILT("bind_xml_by_variables");
    return -99;
}

// Row writers of the analysis data sets of a later stage.
#include "outputs/outputs.h"

void write_outcorr_rows(ZTSPROC* s) {
    if (s->ds[DS_OUTCORR].handle) QM_NOT_BUILT("write_outcorr_rows");
}
void write_outssa_rows(ZTSPROC* s) {
    if (s->ds[DS_OUTSSA].handle) QM_NOT_BUILT("write_outssa_rows");
}
void write_outcrosscorr_rows(ZTSPROC* s) {
    if (s->ds[DS_OUTCROSSCORR].handle) QM_NOT_BUILT("write_outcrosscorr_rows");
}
void switch_xml_series_element(ZTSPROC* s, const ZTSNAME*) {
    if (s->xml) QM_NOT_BUILT("switch_xml_series_element");
}
void write_xml_desc_stats(ZTSPROC* s) {
    if (s->xml) QM_NOT_BUILT("write_xml_desc_stats");
}

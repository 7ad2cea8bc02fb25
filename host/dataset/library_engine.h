// What the data set layer asks of the engine of a database library: whether a libref
// is one, the records and member reads behind a data set of it, the check of
// SQLGENERATION= and the library record of host_check_library. The engine
// (host/database/) defines them; the data set layer reaches it only through these.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "db_library.h"
#include "host/dataset/datasets.h"

namespace host::ds {
struct Table;
}  // namespace host::ds

namespace host::db {

bool is_database_library(const std::string& libref);

// SQLGENERATION= as attribute 136 gives it: 0x8000 NONE, 0x1000 DBMS, 0x2000 DBMUST,
// 0x4000 ALL, 0 not set; -1 for a value that is none of these.
int32_t sqlgeneration_code(const std::string& value);

// What a handle of a database input reaches: the engine and library records with
// the LIBNAME options, the open record with the data set options, the engine
// information, and what a read of the member needs.
struct EngineLink;
std::shared_ptr<EngineLink> link_member(const std::string& libref, const DataSetOptions& options, std::string& err);
ZSQLDBIXOE* engine_record(EngineLink& link);
ZSQLLIBSTR* library_record(EngineLink& link);
ZSQLOPENSTR* open_record(EngineLink& link);
ZSQLENGINEINFO* engine_info(EngineLink& link);
// The member's name as the database stores it (empty before read_member).
const std::string& stored_member(const EngineLink& link);
// SQLGENERATION= of the data set, else of the library (sqlgeneration_code).
int32_t sqlgeneration_of(const EngineLink& link);

// Opens the member (tables and views of the schema, name in any case) without its
// rows: table gets its columns as variables and no rows; has_rows whether it holds
// any (under DBCONDITION=). A value longer than its variable is refused here, as
// read_member would. False with the reason in err.
bool open_member(EngineLink& link, const std::string& member, ds::Table& table, bool& has_rows, std::string& err);
// Reads the member's rows into table, ordered by the BY variables when given; false
// with the reason in err. A large plain table is read over several connections at
// once (see read_in_slices), its rows in the same order.
bool read_member(EngineLink& link, const std::string& member, const std::vector<ByVariable>* by, ds::Table& table,
                 std::string& err);

// host_check_library's work for one libref: fills the record; 0, or a negative status
// when the libref is not assigned.
int32_t check_library(ZSQLLIBREC* record);

}  // namespace host::db

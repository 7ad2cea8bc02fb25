// Sub-sessions: host-language programs the procedure hands to the host to run
// (host_subsession_create ... host_subsession_free).  A sub-session shares its
// parent's librefs, WORK, options and macro variables; its WORK tables outlive it.
//
// It runs exactly these forms (keywords in any case):
//
//   proc sql; ... quit;
//     connect to teradata [as alias] (option=value ...);     (alias: the engine name)
//     execute (raw statement) by alias;
//     create table work.t as select * from connection to alias (raw query [;]);
//     create table work.t as select items from libref.member [order by name [desc], ...];
//        items: name | name as name | intnx('interval', 0, name) as name, each with an
//        optional format=FORMATw.d; names may be name literals 'x'n; intervals day dtday
//        month dtmonth year dtyear second minute hour obs
//     disconnect from alias;
//     *comment;
//   title 'text';  title;
//   proc print data=ds [noobs]; [format _character_;] [id names;] [by name [notsorted];] run;
//   %let name = value;  &name  &name.
//
// Raw text keeps its quotes and balanced parentheses (";" inside them belongs to
// it).  The program is echoed, masked, as lines of kind 'n' numbered from 1; notes,
// warnings and errors are lines of kind 'N', 'W' and 'E'.  Lines go to the log, or
// to the closure set with attribute 2, called as (closure, kind, text, length).
// PROC PRINT writes a text table to the run's text listing.
#pragma once
#include <string>

#include "host/host.h"

namespace host::sub {

void install_subsession_services(ServiceTable& t);

// WORK member of the last table the sub-session's program created; empty when none
// or when the handle is not a sub-session.
std::string last_table(void* handle);

// Where PROC PRINT writes: the run's text listing, or (tests) the given text.
void set_listing(std::string* capture);

}  // namespace host::sub

// Masking of credentials in shown texts: ODBC connection strings, option lists and
// program text.
#include <gtest/gtest.h>

#include <string>

#include "credentials.h"

namespace {

TEST(Credentials, PasswordValuesAreMaskedInBothSyntaxes) {
    struct Case {
        const char* text;
        const char* shown;
    } cases[] = {
        // ODBC syntax: ";" ends a bare value, "}}" belongs to a braced one
        {"DSN={vmdb};UID=u;PWD={a}};b};ConnSettings={set x};", "DSN={vmdb};UID=u;PWD=********;ConnSettings={set x};"},
        {"DSN=vmdb;UID=u;pwd=a b c;", "DSN=vmdb;UID=u;pwd=********;"},
        {"Pass=x", "Pass=********"},
        // option syntax: bare, '...' and "..." values, a doubled quote inside
        {"SERVER='s' USER='u' PASSWORD='p''q' DATABASE='d'", "SERVER='s' USER='u' PASSWORD='********' DATABASE='d'"},
        {"libname td teradata server=x user=u password=secret;",
         "libname td teradata server=x user=u password=********;"},
        {"connect to teradata( PW = \"a\"\"b\" ); execute ( select 'PASS=x' ) by t;",
         "connect to teradata( PW = \"********\" ); execute ( select 'PASS=x' ) by t;"},
        {"user=u pass=x", "user=u pass=********"},
        {"passwords=keep pwdx=keep", "passwords=keep pwdx=keep"},
        {"no secrets here", "no secrets here"},
        {"", ""},
        // what cannot be parsed is masked whole
        {"PASSWORD='unterminated", "********"},
        {"PWD={open;", "********"},
        {"user=u \"open", "********"},
    };
    for (const Case& c : cases) EXPECT_EQ(qm::mask_credentials(c.text), c.shown) << c.text;
}

}  // namespace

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
        // a secret value left open is masked to the end; any other open quote or brace
        // is a character of the text, and the rest is still read
        {"PASSWORD='unterminated", "PASSWORD=********"},
        {"PWD={open;", "PWD=********"},
        {"user=u \"open", "user=u \"open"},
        {"user='open pwd=p", "user='open pwd=********"},
        {"{ pwd=\"a b\" x", "{ pwd=\"********\" x"},
        // a server's message holding an odd number of quotes is shown as it is
        {"SQLSTATE 42703: ERROR: column \"x\"y\" does not exist; Error while executing the query",
         "SQLSTATE 42703: ERROR: column \"x\"y\" does not exist; Error while executing the query"},
        {"ERROR: syntax error at or near \"\"\"\" PWD=abc;", "ERROR: syntax error at or near \"\"\"\" PWD=********;"},
    };
    for (const Case& c : cases) EXPECT_EQ(qm::mask_credentials(c.text), c.shown) << c.text;
}

}  // namespace

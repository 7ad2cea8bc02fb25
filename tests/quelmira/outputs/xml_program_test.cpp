// The XML documents of whole programs: the information document and the BY-group
// tree, separate and in one file, their parts under XML=, the BY-value
// dictionaries, escaping, dropped documents and every failure path. Each document
// is parsed by libxml2 and queried with XPath.
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "frame/host_calls.h"
#include "host/host.h"
#include "numeric/values.h"
#include "out_support.h"
#include "outputs/xml.h"
#include "support/xml_doc.h"

namespace {

using outtest::ProgramTest;
using vmtest::XmlDoc;

// The groups (EAST, 2001), (EAST, 2002), (WEST, 2001).
const char* kRegions =
    "region,year,date,x\n"
    "EAST,2001,2001-01-01,1\n"
    "EAST,2001,2001-02-01,2\n"
    "EAST,2002,2002-01-01,3\n"
    "WEST,2001,2001-01-01,4\n"
    "WEST,2001,2001-02-01,5\n";

// Tests run complete program text through step() or run(), then judge the step by the files left
// in the test folder, the message counts and the return status.
class XmlPrograms : public ProgramTest {
protected:
    // The region data becomes input member s, which step() reads unless a test names another
    // member.
    void SetUp() override {
        ProgramTest::SetUp();
        input("s", kRegions);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    // FILENAME statements: fi info.xml, ft tree.xml, and any others given.
    std::string filerefs(const std::string& more = "") const {
        // Both filerefs are assigned in every program that uses this, whether or not an option
        // refers to them. Assigning one does not create its file, so file_exists() still tells
        // whether a document was written.
        return "filename fi \"" + path("info.xml") + "\"; filename ft \"" + path("tree.xml") + "\"; " + more;
    }
    // Runs one procedure step and returns the status of the program. options go on the PROC
    // statement, statements follow it, and more_filerefs are placed before the step.
    int step(const std::string& options, const std::string& statements, const std::string& member = "s",
             const std::string& more_filerefs = "") {
        // Tests run several steps in one folder. Without the removal, a document left by an
        // earlier step could pass for the output of this one.
        std::filesystem::remove(dir_ / "info.xml");
        std::filesystem::remove(dir_ / "tree.xml");
        return run(filerefs(more_filerefs) + "proc velmoranth data=in." + member + " " + options + "; " + statements +
                   " run;");
    }
    // Checks a document twice, with the parser in this process and with the xmllint program, and
    // shows the file's text when parsing fails. The checks do not stop the test, so the caller
    // gets the document object even then.
    XmlDoc doc(const std::string& name) {
        XmlDoc d = XmlDoc::parse_file(path(name));
        EXPECT_TRUE(d.ok()) << name << ": " << d.error() << "\n" << vmtest::read_file(path(name));
        EXPECT_EQ(vmtest::xmllint(path(name)), 0) << name;
        return d;
    }
    bool file_exists(const std::string& name) const { return std::filesystem::exists(dir_ / name); }
};

double number(const std::string& text) { return std::strtod(text.c_str(), nullptr); }
// Comparing bit patterns is stricter than comparing doubles: it tells 0 from -0 and lets a NaN
// equal one with the same bits.
uint64_t bits(double v) { return std::bit_cast<uint64_t>(v); }

TEST_F(XmlPrograms, RegionYearTreeAsTwoFilesAndAsOne) {
    for (bool shared : {false, true}) {
        SCOPED_TRACE(shared ? "one file" : "two files");
        ASSERT_EQ(step(shared ? "outxmlinfo=fi outxmltree=fi" : "outxmlinfo=fi outxmltree=ft",
                       "by region year; id date interval=month; var x;"),
                  0);
        XmlDoc info = doc("info.xml");
        // With a shared file there is no second document to load, so an empty one fills the
        // variable and tree refers to info instead.
        XmlDoc tree_file = shared ? XmlDoc::parse("") : doc("tree.xml");
        const XmlDoc& tree = shared ? info : tree_file;
        // In a shared file the tree is nested inside the information document; alone, ROOT is the
        // top element.
        const std::string root = shared ? "/TREE/ROOT" : "/ROOT";
        EXPECT_EQ(file_exists("tree.xml"), !shared);
        EXPECT_EQ(tree.count(root + "/region"), 2);
        // The ids are those of the values, counted from 0. WEST's only year is 2001, which is also
        // EAST's first year, so both elements have id 0.
        EXPECT_EQ(tree.texts(root + "/region/@id"), (std::vector<std::string>{"0", "1"}));
        EXPECT_EQ(tree.texts(root + "/region[1]/year/@id"), (std::vector<std::string>{"0", "1"}));
        EXPECT_EQ(tree.texts(root + "/region[2]/year/@id"), (std::vector<std::string>{"0"}));
        EXPECT_EQ(tree.count(root + "/region/year/x"), 3);
        // The total counts the root, two regions and three years: 1 + 2 + 3 = 6. Series elements
        // are not included. For each BY variable, nodes counts its elements and number its
        // distinct values, so year has 3 nodes but only 2 values.
        EXPECT_EQ(info.text("/TREE/TreeNodeSummary/@total"), "6");
        EXPECT_EQ(info.text("/TREE/TreeNodeSummary/region/@nodes"), "2");
        EXPECT_EQ(info.text("/TREE/TreeNodeSummary/region/@number"), "2");
        EXPECT_EQ(info.text("/TREE/TreeNodeSummary/year/@nodes"), "3");
        EXPECT_EQ(info.text("/TREE/TreeNodeSummary/year/@number"), "2");
        EXPECT_EQ(info.texts("/TREE/VariableValueInformation/region/Value/Formatted"),
                  (std::vector<std::string>{"EAST", "WEST"}));
        EXPECT_EQ(info.texts("/TREE/VariableValueInformation/year/Value/Formatted"),
                  (std::vector<std::string>{"2001", "2002"}));
        // In a shared file ROOT comes before the dictionaries and the summary, which can only be
        // complete once the last group has been seen.
        EXPECT_EQ(info.child_names("/TREE"),
                  shared ? "DataSet BYVariableList ROOT VariableValueInformation TreeNodeSummary"
                         : "DataSet BYVariableList VariableValueInformation TreeNodeSummary");
        const std::string text = vmtest::read_file(path("info.xml"));
        // rfind with position 0 tests whether the text starts with this string. The next search
        // begins at 1 to skip that first declaration.
        EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?><TREE>", 0), 0u) << text;
        EXPECT_EQ(text.find("<?xml", 1), std::string::npos) << "one declaration";
    }
}

TEST_F(XmlPrograms, ThirdByVariableWithAFormatUnderXmlAll) {
    // The four groups are EAST 2001 a, EAST 2001 b, EAST 2002 a and WEST 2001 a, with one row
    // each.
    input("three",
          "region,year,shop,date,x\n"
          "EAST,2001,a,2001-01-01,1\nEAST,2001,b,2001-01-01,2\nEAST,2002,a,2002-01-01,3\nWEST,2001,a,2001-01-01,4\n");
    // Lengths, formats and labels cannot be expressed in the CSV text, so they come from a
    // description stored beside the data.
    vmtest::write_meta(
        dir_ / "in", "three",
        R"({"variables":[{"name":"region","type":"character","length":4},{"name":"year","type":"numeric"},)"
        R"({"name":"shop","type":"character","length":3,"format":"$CHAR6.","label":"Shop"},)"
        R"({"name":"date","type":"numeric","format":"DATE9."},{"name":"x","type":"numeric","label":"Units"}]})");
    ASSERT_EQ(
        step("outxmlinfo=fi outxmltree=ft xml=all", "by region year shop; id date interval=month; var x;", "three"), 0);
    XmlDoc info = doc("info.xml");
    XmlDoc tree = doc("tree.xml");
    EXPECT_EQ(tree.count("/ROOT/region/year/shop/x/DESCSTATS"), 4);
    EXPECT_EQ(tree.texts("/ROOT/region[1]/year[1]/shop/@id"), (std::vector<std::string>{"0", "1"}));
    EXPECT_EQ(tree.texts("/ROOT/region[2]/year/shop/@id"), (std::vector<std::string>{"0"}));
    EXPECT_EQ(info.child_names("/TREE"),
              "DataSet BYVariableList IDVariableInformation AnalysisVariableList VariableValueInformation "
              "TreeNodeSummary IDValue");
    // XPath positions start at 1, so the third entry is the third BY variable, shop.
    const std::string shop = "/TREE/BYVariableList/VariableInformation[3]";
    EXPECT_EQ(info.text("/TREE/BYVariableList/@number"), "3");
    EXPECT_EQ(info.text(shop + "/VariableName"), "shop");
    EXPECT_EQ(info.text(shop + "/VariableType"), "CHARACTER");
    EXPECT_EQ(info.text(shop + "/VariableLength"), "3");
    EXPECT_EQ(info.text(shop + "/VariableFormat"), "$CHAR6.");
    EXPECT_EQ(info.text(shop + "/VariableLabel"), "Shop");
    // XPath is case-sensitive: the attribute is NUMBER in this list but number in the BY variable
    // list.
    EXPECT_EQ(info.text("/TREE/AnalysisVariableList/@NUMBER"), "1");
    // x has a label but no format in its description, so the format text is empty.
    EXPECT_EQ(info.text("/TREE/AnalysisVariableList/VariableInformation/VariableFormat"), "");
    EXPECT_EQ(info.text("/TREE/AnalysisVariableList/VariableInformation/VariableLabel"), "Units");
    EXPECT_EQ(info.text("/TREE/IDVariableInformation/Interval/@name"), "month");
    EXPECT_EQ(info.text("/TREE/IDVariableInformation/Interval/@shift"), "0");
    EXPECT_EQ(info.text("/TREE/IDVariableInformation/Interval/@multiplier"), "1");
    EXPECT_EQ(info.text("/TREE/IDVariableInformation/Seasonality/@length"), "12");
    // One root, two regions, three years and four shops make 1 + 2 + 3 + 4 = 10.
    EXPECT_EQ(info.text("/TREE/TreeNodeSummary/@total"), "10");
    EXPECT_EQ(info.text("/TREE/TreeNodeSummary/shop/@nodes"), "4");
    // Four shop elements share the two values a and b.
    EXPECT_EQ(info.text("/TREE/TreeNodeSummary/shop/@number"), "2");
    EXPECT_EQ(info.text("/TREE/IDValue/MaximumNobs/@length"), "1");
}

TEST_F(XmlPrograms, PartsOfTheInformationDocumentUnderXml) {
    struct Case {
        const char* option;
        const char* children;
        int descstats;
    };
    // Without XML= four parts are written. TIMEID adds two parts at different places and VARIABLES
    // adds one. DESCSTATS leaves the information document as it is and instead fills the tree,
    // once for x in each of the three groups. ALL combines them.
    const Case cases[] = {
        {"", "DataSet BYVariableList VariableValueInformation TreeNodeSummary", 0},
        {"xml=timeid", "DataSet BYVariableList IDVariableInformation VariableValueInformation TreeNodeSummary IDValue",
         0},
        {"xml=variables", "DataSet BYVariableList AnalysisVariableList VariableValueInformation TreeNodeSummary", 0},
        {"xml=descstats", "DataSet BYVariableList VariableValueInformation TreeNodeSummary", 3},
        {"xml=all",
         "DataSet BYVariableList IDVariableInformation AnalysisVariableList VariableValueInformation TreeNodeSummary "
         "IDValue",
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.option);
        ASSERT_EQ(step(std::string("outxmlinfo=fi outxmltree=ft ") + c.option,
                       "by region year; id date interval=month; var x;"),
                  0);
        EXPECT_EQ(doc("info.xml").child_names("/TREE"), c.children);
        XmlDoc tree = doc("tree.xml");
        EXPECT_EQ(tree.count("//DESCSTATS"), c.descstats);
        // without DESCSTATS the series elements stand empty
        EXPECT_EQ(tree.count("/ROOT/region/year/x[not(node())]"), c.descstats ? 0 : 3);
    }
}

TEST_F(XmlPrograms, OnlyOneOfTheDocuments) {
    ASSERT_EQ(step("outxmltree=ft", "by region year; id date interval=month; var x;"), 0);
    EXPECT_FALSE(file_exists("info.xml"));
    const std::string tree = vmtest::read_file(path("tree.xml"));
    // Without the information document, ROOT follows the declaration directly and no TREE element
    // surrounds it.
    EXPECT_EQ(tree.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?><ROOT><region id=\"0\">", 0), 0u) << tree;
    // Called only for the checks it makes; the returned document is not needed.
    doc("tree.xml");

    std::filesystem::remove(dir_ / "tree.xml");
    ASSERT_EQ(step("outxmlinfo=fi", "by region year; id date interval=month; var x;"), 0);
    EXPECT_FALSE(file_exists("tree.xml"));
    XmlDoc info = doc("info.xml");
    // With no tree written, no BY element is counted: each variable has 0 nodes and the total
    // stays at 1. The number of distinct values is still 2 for both.
    EXPECT_EQ(info.text("/TREE/TreeNodeSummary/@total"), "1");
    EXPECT_EQ(info.texts("/TREE/TreeNodeSummary/*/@nodes"), (std::vector<std::string>{"0", "0"}));
    EXPECT_EQ(info.texts("/TREE/TreeNodeSummary/*/@number"), (std::vector<std::string>{"2", "2"}));
    EXPECT_EQ(info.count("/TREE/VariableValueInformation/year/Value"), 2) << "the dictionaries are still built";
}

TEST_F(XmlPrograms, NoByVariables) {
    input("plain", "date,x\n2001-01-01,1\n2001-02-01,2\n");
    ASSERT_EQ(step("outxmlinfo=fi outxmltree=ft", "id date interval=month; var x;", "plain"), 0);
    XmlDoc info = doc("info.xml");
    // Parts that depend on BY variables are still present but empty, and the total counts only the
    // root.
    EXPECT_EQ(info.text("/TREE/BYVariableList/@number"), "0");
    EXPECT_EQ(info.count("/TREE/BYVariableList/node()"), 0);
    EXPECT_EQ(info.count("/TREE/VariableValueInformation/node()"), 0);
    EXPECT_EQ(info.text("/TREE/TreeNodeSummary/@total"), "1");
    EXPECT_EQ(info.count("/TREE/TreeNodeSummary/node()"), 0);
    // Without BY levels the series element stands directly under ROOT.
    EXPECT_EQ(doc("tree.xml").child_names("/ROOT"), "x");
}

TEST_F(XmlPrograms, DictionaryCases) {
    struct Case {
        const char* name;
        const char* csv;
        const char* meta;  // null: types from the values
        const char* by;
        std::vector<std::string> tree_ids;   // ids of the BY elements in document order
        std::vector<std::string> formatted;  // the dictionary's Formatted texts in key order
        std::vector<std::string> raw;        // its Raw texts, blanks around numbers dropped
    };
    // Ids are given in the order in which values are first met, while the dictionary is listed in
    // key order. In the first case b gets 0 and a gets 1, the later b is 0 again, and the
    // dictionary shows a before b. Under F4. both 1.01 and 1.04 print as 1, so they share id 0,
    // and the entry keeps the raw value met first, 1.01.
    const Case cases[] = {
        {"a value met again later keeps its id",
         "g,date,x\nb,2001-01-01,1\na,2001-01-01,2\nb,2001-01-01,3\n",
         nullptr,
         "g notsorted",
         {"0", "1", "0"},
         {"a", "b"},
         {"a", "b"}},
        {"values with one text under the format share an entry",
         "v,date,x\n1.01,2001-01-01,1\n1.04,2001-01-01,2\n",
         R"({"variables":[{"name":"v","type":"numeric","format":"F4."},{"name":"date","type":"numeric"},{"name":"x","type":"numeric"}]})",
         "v",
         {"0", "0"},
         {"1"},
         {"1.01"}},
        {"trailing blanks stay in the formatted text",
         "c,date,x\nab,2001-01-01,1\n",
         R"({"variables":[{"name":"c","type":"character","length":6},{"name":"date","type":"numeric"},{"name":"x","type":"numeric"}]})",
         "c",
         {"0"},
         {"ab    "},
         {"ab    "}},
        {"missing values share their text",
         "v,date,x\n.,2001-01-01,1\n3,2001-01-01,2\n.,2001-02-01,3\n",
         nullptr,
         "v notsorted",
         {"0", "1", "0"},
         {".", "3"},
         {".", "3"}},
        {"values beyond the sixth digit differ",
         "v,date,x\n1234567,2001-01-01,1\n1234568,2001-01-01,2\n",
         nullptr,
         "v",
         {"0", "1"},
         {"1234567", "1234568"},
         {"1234567", "1234568"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        input("d", c.csv);
        // All cases reuse member d. A case without its own description must remove the one left by
        // an earlier case, or that one's types and formats would be applied to the new data.
        if (c.meta)
            vmtest::write_meta(dir_ / "in", "d", c.meta);
        else
            std::filesystem::remove(dir_ / "in" / "d.meta.json");
        ASSERT_EQ(step("outxmlinfo=fi outxmltree=ft", std::string("by ") + c.by + "; var x;", "d"), 0);
        XmlDoc tree = doc("tree.xml");
        EXPECT_EQ(tree.texts("/ROOT/*/@id"), c.tree_ids);
        XmlDoc info = doc("info.xml");
        EXPECT_EQ(info.texts("/TREE/VariableValueInformation/*/Value/Formatted"), c.formatted);
        std::vector<std::string> raw;
        for (const std::string& r : info.texts("/TREE/VariableValueInformation/*/Value/Raw")) {
            // The case's first expected raw text decides the type: anything other than digits and
            // points makes it character. The missing value "." therefore counts as numeric.
            bool character = c.raw.empty() || c.raw[0].find_first_not_of("0123456789.") != std::string::npos;
            // Numeric raw texts may be padded on the left, which does not matter here. Character
            // texts are compared whole, because the blanks after "ab" are part of what is tested.
            raw.push_back(character ? r : r.substr(r.find_first_not_of(' ')));
        }
        EXPECT_EQ(raw, c.raw);
    }
}

TEST_F(XmlPrograms, LongCharacterValueUnderAWideFormat) {
    // The value fills its variable's full length of 300, and the format is ten characters wider
    // still.
    const std::string value(300, 'v');
    input("w", "c,date,x\n" + value + ",2001-01-01,1\n");
    vmtest::write_meta(dir_ / "in", "w",
                       R"({"variables":[{"name":"c","type":"character","length":300,"format":"$CHAR310."},)"
                       R"({"name":"date","type":"numeric"},{"name":"x","type":"numeric"}]})");
    ASSERT_EQ(step("outxmlinfo=fi outxmltree=ft", "by c; var x;", "w"), 0);
    XmlDoc info = doc("info.xml");
    EXPECT_EQ(info.text("/TREE/VariableValueInformation/c/Value/Raw"), value);
    // Only the beginning is compared, since a format of width 310 leaves room for more than the
    // 300 characters of the value.
    EXPECT_EQ(info.text("/TREE/VariableValueInformation/c/Value/Formatted").rfind(value, 0), 0u);
    EXPECT_EQ(doc("tree.xml").text("/ROOT/c/@id"), "0");
}

TEST_F(XmlPrograms, TextsReadBackExactly) {
    // a character BY value with every kind of awkward byte, and a label with "]]>"
    input("e", "c,date,x\n\"a]]>b & <c> \xE9\r\x01z\",2001-01-01,1\n");
    // The length of 16 is exactly the number of bytes in the value, so no trailing blanks come
    // into the comparison.
    vmtest::write_meta(dir_ / "in", "e",
                       R"({"variables":[{"name":"c","type":"character","length":16,"label":"odd ]]> & <label>"},)"
                       R"({"name":"date","type":"numeric"},{"name":"x","type":"numeric"}]})");
    ASSERT_EQ(step("outxmlinfo=fi outxmltree=ft", "by c; var x;", "e"), 0);
    XmlDoc info = doc("info.xml");
    // libxml2 returns UTF-8, so the single byte E9 comes back as C3 A9. The carriage return has to
    // survive, although a parser turns a bare one into a line feed. The control character 01 is
    // not allowed in XML 1.0 and comes back as the replacement character, EF BF BD.
    const std::string want = "a]]>b & <c> \xC3\xA9\r\xEF\xBF\xBDz";
    EXPECT_EQ(info.text("/TREE/VariableValueInformation/c/Value/Raw"), want);
    EXPECT_EQ(info.text("/TREE/VariableValueInformation/c/Value/Formatted"), want);
    // The label must survive as well: "]]>" would end a CDATA section early if written as it
    // stands, and "&" and "<" are markup characters.
    EXPECT_EQ(info.text("/TREE/BYVariableList/VariableInformation/VariableLabel"), "odd ]]> & <label>");
}

TEST_F(XmlPrograms, NamesThatAreNotXmlNames) {
    input("n", "my region,my x,date\na,1,2001-01-01\n");
    // a BY name: no document at all
    int status = step("outxmlinfo=fi outxmltree=ft", "by 'my region'n; var 'my x'n;", "n");
    // BY names become element names in both documents, so one that is not an XML name costs both
    // of them. Analysis names are elements only in the tree.
    EXPECT_EQ(count(719, 134), 2) << "the analysis name for the tree document, then the BY name";
    EXPECT_EQ(max_status(), 4);
    // Dropping the documents is a warning: the highest message status is 4, but the program still
    // returns 0.
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(file_exists("info.xml"));
    EXPECT_FALSE(file_exists("tree.xml"));
    EXPECT_NE(text(719, 134).find("my"), std::string::npos);
    // an analysis name: the tree document is dropped, the information document whole
    step("outxmlinfo=fi outxmltree=ft xml=variables", "var 'my x'n;", "n");
    // The count covers the latest run only; the two messages of the step before are no longer in
    // it.
    EXPECT_EQ(count(719, 134), 1);
    EXPECT_EQ(max_status(), 4);
    EXPECT_FALSE(file_exists("tree.xml"));
    XmlDoc info = doc("info.xml");
    // In the information document the analysis name is element text, where a blank does no harm.
    EXPECT_EQ(info.text("/TREE/AnalysisVariableList/VariableInformation/VariableName"), "my x");
}

TEST_F(XmlPrograms, EmptyInput) {
    input("empty", "region,date,x\n");
    // With no rows there are no values to take types from, so the description supplies them.
    vmtest::write_meta(dir_ / "in", "empty",
                       R"({"variables":[{"name":"region","type":"character","length":4},)"
                       R"({"name":"date","type":"numeric"},{"name":"x","type":"numeric"}]})");
    step("outxmlinfo=fi outxmltree=ft", "by region; var x;", "empty");
    XmlDoc tree = doc("tree.xml");
    // A separate tree document still gets its ROOT element, with nothing inside.
    EXPECT_EQ(tree.count("/ROOT"), 1);
    EXPECT_EQ(tree.count("/ROOT/node()"), 0);
    XmlDoc info = doc("info.xml");
    // Here the total is 0, not even the root is counted, unlike a run without BY variables that
    // has data.
    EXPECT_EQ(info.text("/TREE/TreeNodeSummary/@total"), "0");
    EXPECT_EQ(info.text("/TREE/TreeNodeSummary/region/@nodes"), "0");
    EXPECT_EQ(info.text("/TREE/TreeNodeSummary/region/@number"), "0");

    step("outxmlinfo=fi outxmltree=fi", "by region; var x;", "empty");
    XmlDoc shared = doc("info.xml");
    // In a shared file an empty tree leaves no ROOT element at all.
    EXPECT_EQ(shared.count("//ROOT"), 0);
    EXPECT_EQ(shared.text("/TREE/TreeNodeSummary/@total"), "0");
}

TEST_F(XmlPrograms, DatedAndStatisticValuesReadBackBitExact) {
    std::string csv = "t,x\n";
    const char* values[] = {"1.1", "2.7", "4.25", "10.125"};
    // The four rows are one hour apart, from 10:20:30 to 13:20:30, which matches the START= and
    // END= given below.
    for (int h = 0; h < 4; ++h) csv += "2020-01-01T1" + std::to_string(h) + ":20:30," + values[h] + "\n";
    input("dt", csv);
    vmtest::write_meta(
        dir_ / "in", "dt",
        R"({"variables":[{"name":"t","type":"numeric","format":"DATETIME20."},{"name":"x","type":"numeric"}]})");
    ASSERT_EQ(step("outxmlinfo=fi outxmltree=ft outsum=work.sum xml=all",
                   "id t interval=hour start='01JAN2020:10:20:30'dt end='01JAN2020:13:20:30'dt; var x;", "dt"),
              0);
    // A datetime value counts seconds: 21915 days of 86400 seconds up to 1 January 2020, plus the
    // time of day 10:20:30. The end lies three hours later.
    const double start = 21915.0 * 86400 + 10 * 3600 + 20 * 60 + 30;
    XmlDoc info = doc("info.xml");
    EXPECT_EQ(bits(number(info.text("/TREE/IDVariableInformation/Start/@QOXEpoch"))), bits(start));
    EXPECT_EQ(bits(number(info.text("/TREE/IDVariableInformation/End/@QOXEpoch"))), bits(start + 3 * 3600));
    XmlDoc tree = doc("tree.xml");
    // The same step writes the statistics to OUTSUM= and to the tree, so the data set supplies the
    // exact doubles that the decimal texts have to reproduce.
    auto sum = written("sum");
    ASSERT_TRUE(sum.found);
    ASSERT_EQ(sum.rows(), 1u);
    const std::string d = "/ROOT/x/DESCSTATS/";
    struct Item {
        const char* element;
        const char* column;
    };
    // Pairs each element with its column. The names agree except for STATUS, whose column is
    // _STATUS_.
    const Item items[] = {{"MIN", "MIN"},           {"MAX", "MAX"},       {"MEAN", "MEAN"},       {"STDDEV", "STDDEV"},
                          {"STARTOBS", "STARTOBS"}, {"ENDOBS", "ENDOBS"}, {"STATUS", "_STATUS_"}, {"N", "N"},
                          {"NMISS", "NMISS"}};
    for (const Item& it : items) {
        std::string v = tree.text(d + it.element + "/@V");
        EXPECT_EQ(bits(number(v)), bits(sum.num(0, it.column))) << it.element << " " << v;
    }
    // The two time elements carry their number in QOXEpoch rather than in V, so they are compared
    // outside the table.
    EXPECT_EQ(bits(number(tree.text(d + "Start/@QOXEpoch"))), bits(sum.num(0, "START")));
    EXPECT_EQ(bits(number(tree.text(d + "End/@QOXEpoch"))), bits(sum.num(0, "END")));
    EXPECT_EQ(tree.text(d + "NOBS/@V"), "4");
}

TEST_F(XmlPrograms, UnrecordedMiddleGroupKeepsTheNestingRight) {
    // WEST 2001 holds a descending time ID: the group is not recorded, and the next
    // group (WEST 2002, changed at the second BY variable) still opens a WEST element
    input("desc",
          "region,year,date,x\n"
          "EAST,2001,2001-01-01,1\n"
          "WEST,2001,2001-02-01,2\nWEST,2001,2001-01-01,3\n"
          "WEST,2002,2002-01-01,4\n");
    // the time ID error fails the step, which then writes neither document
    step("outxmlinfo=fi outxmltree=ft", "by region year; id date interval=month; var x;", "desc");
    EXPECT_FALSE(file_exists("tree.xml"));
    EXPECT_FALSE(file_exists("info.xml"));
}

TEST_F(XmlPrograms, EveryByElementCarriesItsOwnGroupsValue) {
    // group k has k + 1 rows, so each element's N tells whose statistics it holds
    input("own",
          "n,name,date,x\n"
          "10,alpha_long_name_1,2001-01-01,1\n"
          "20,bravo_long_name_2,2001-01-01,1\n20,bravo_long_name_2,2001-02-01,1\n"
          "30,charlie_long_nm_3,2001-01-01,1\n30,charlie_long_nm_3,2001-02-01,1\n30,charlie_long_nm_3,2001-03-01,1\n");
    // The same data is grouped once by a numeric and once by a character variable, both of which
    // change at the same rows.
    for (const char* by : {"n", "name"}) {
        SCOPED_TRACE(by);
        ASSERT_EQ(step("outxmlinfo=fi outxmltree=ft xml=descstats",
                       std::string("by ") + by + "; id date interval=month; var x;", "own"),
                  0);
        XmlDoc tree = doc("tree.xml");
        // The values appear in ascending order, so group k has id k. The element with id 2 belongs
        // to 30, or charlie_long_nm_3, which has three rows, so its N must be 3.
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(tree.text("/ROOT/" + std::string(by) + "[@id='" + std::to_string(k) + "']/x/DESCSTATS/N/@V"),
                      std::to_string(k + 1));
        EXPECT_EQ(doc("info.xml").texts("/TREE/VariableValueInformation/*/Value/Formatted"),
                  (std::string(by) == "n"
                       ? std::vector<std::string>{"10", "20", "30"}
                       : std::vector<std::string>{"alpha_long_name_1", "bravo_long_name_2", "charlie_long_nm_3"}));
    }
}

TEST_F(XmlPrograms, LongSeriesGetsItsStatisticsAndCloseTag) {
    std::string csv = "t,x\n";
    for (int i = 0; i < 6000; ++i) csv += std::to_string(i) + "," + std::to_string(i % 17) + "\n";
    input("long", csv);
    ASSERT_EQ(step("outxmltree=ft xml=descstats", "id t; var x;", "long"), 0);
    XmlDoc tree = doc("tree.xml");
    EXPECT_EQ(tree.text("/ROOT/x/DESCSTATS/N/@V"), "6000");
    // That the element is closed follows from the parse in doc(). This also shows that nothing
    // besides the statistics ended up inside it.
    EXPECT_EQ(tree.child_names("/ROOT/x"), "DESCSTATS");
}

// A step whose first group's analysis meets one failing allocation request: the
// `fail_after`-th request after the analysis starts.
int fail_after = 0;
// Kept at file scope because the driver reaches the analysis through a function pointer that takes
// only the run state. The first analysis of a run clears the flag, so later series and groups run
// without a planned failure.
bool first_analysis = true;
// Replaces the driver's analysis step: it plans one failure for the first series, runs the real
// analysis, then cancels the plan.
void analyze_with_one_failure(ZTSPROC* s) {
    auto& m = host::current().memory();
    if (first_analysis) {
        first_analysis = false;
        // The threshold is an absolute request number, so the requests made so far are added. With
        // fail_after 0 the very next request fails. Since only one fails, the code that handles
        // the failure can allocate again.
        m.fail_from = m.allocations + fail_after;
        m.fail_count = 1;
    }
    analyze_series(s);
    // If the analysis made fewer requests than fail_after, the planned failure is still pending.
    // Cancelling it keeps it from striking later code outside the analysis.
    m.fail_from = -1;
}
// Runs the ordinary procedure with just the analysis call replaced, and sets the flag again so
// that each run has its own first analysis.
void step_failing_in_analysis() {
    ZTSDRIVERCALLS calls = default_driver_calls();
    calls.analyze_series = &analyze_with_one_failure;
    first_analysis = true;
    run_procedure_with(calls);
}

TEST_F(XmlPrograms, SeriesShortOfMemoryEndsTheGroupWithItsElementClosed) {
    std::string csv = "g,date,x,y\n";
    // Group a gets nine monthly rows and group b one, each with two series, so the failure hits x
    // of group a while y and the whole of group b are still to come.
    for (int m = 1; m <= 9; ++m) csv += "a,2001-0" + std::to_string(m) + "-01," + std::to_string(m) + ",1\n";
    csv += "b,2001-01-01,1,1\n";
    input("mem", csv);
    const std::string program = filerefs() +
                                "proc velmoranth data=in.mem outxmlinfo=fi outxmltree=ft outfreq=work.f xml=descstats; "
                                "by g; id date interval=month; var x y; run;";
    // a step short of memory fails and writes no document; a tree that is written is whole
    int failed = 0;
    // Each pass moves the single failure one request further into the analysis, which tries the
    // different places where memory can run out.
    for (fail_after = 0; fail_after < 40; ++fail_after) {
        SCOPED_TRACE(fail_after);
        // run() is called directly here, so the removal that step() would do is needed to keep the
        // previous pass's tree from being taken for this one's.
        std::filesystem::remove(dir_ / "tree.xml");
        run(program, &step_failing_in_analysis);
        if (!file_exists("tree.xml")) {
            ++failed;
            continue;
        }
        XmlDoc tree = doc("tree.xml");
        // If a tree was written, both groups must hold both series. doc() has already shown that
        // its elements are properly closed.
        EXPECT_EQ(tree.child_names("/ROOT/g[1]"), "x y");
        EXPECT_EQ(tree.child_names("/ROOT/g[2]"), "x y");
    }
    // Without this the loop could pass without a failure ever having had an effect.
    EXPECT_GT(failed, 0) << "some failure fails the step";
}

TEST_F(XmlPrograms, DocumentsThatCannotBeOpened) {
    // The folder does not exist, so opening a file in it for writing fails.
    const std::string missing = path("no/such/folder");
    const std::string refs = "filename bad \"" + missing + "/a.xml\"; filename bad2 \"" + missing + "/b.xml\"; ";
    step("outxmlinfo=bad outxmltree=bad2", "by region; var x;", "s", refs);
    // Message 130 belongs to the information document and 131 to the tree document. Both appear,
    // so the first failure does not keep the second open from being tried.
    EXPECT_EQ(count(719, 130), 1);
    EXPECT_EQ(count(719, 131), 1);
    // The message names the fileref in upper case, although the program writes it in lower case.
    EXPECT_NE(text(719, 130).find("BAD"), std::string::npos);

    // only the tree document's folder is missing: the step fails and writes neither
    step("outxmlinfo=fi outxmltree=bad2", "by region; var x;", "s", refs);
    EXPECT_EQ(count(719, 130), 0);
    EXPECT_EQ(count(719, 131), 1);
    EXPECT_FALSE(file_exists("info.xml"));
}

// What the step's trailer returned, and the writer's last error after it.
int trailer_status = 0;
int32_t trailer_last_error = 0;
// Stands in for the driver's trailer call: it runs the real one and keeps its status at file
// scope, where the test can read it after the program has ended.
int trailer_keeping_status(ZTSXML* w) {
    trailer_status = write_xml_trailer(w);
    trailer_last_error = w ? w->last_error : 0;
    return trailer_status;
}
// Runs the ordinary procedure with just the trailer call replaced. The kept results are reset
// first so that they belong to this run.
void step_keeping_trailer_status() {
    ZTSDRIVERCALLS calls = default_driver_calls();
    calls.write_xml_trailer = &trailer_keeping_status;
    trailer_status = trailer_last_error = 0;
    run_procedure_with(calls);
}

TEST_F(XmlPrograms, DocumentOnAFullDevice) {
    // a device is written through once at the step's end, by the host: its failure is
    // the host's error line, whatever the document's size
    const std::string full = "filename full \"/dev/full\"; ";
    step("outxmlinfo=full outxmltree=full", "by region; var x;", "s", full);
    // None of the procedure's own messages 130 to 133 appears, since it sees neither a failed open
    // nor a failed write.
    EXPECT_EQ(count(719, 132) + count(719, 133), 0);
    EXPECT_EQ(count(900, 10), 1) << "the host's error line";
    EXPECT_EQ(count(719, 130) + count(719, 131), 0);

    std::string csv = "region,x\n";
    // Two thousand groups with different region values make a large document, with as many tree
    // elements and dictionary entries, for the second run.
    for (int g = 0; g < 2000; ++g) csv += "R" + std::to_string(10000 + g) + ",1\n";
    input("many", csv);
    run(filerefs(full) + "proc velmoranth data=in.many outxmlinfo=full outxmltree=full; by region; var x; run;",
        &step_keeping_trailer_status);
    // The trailer still reports success, because the device is written to only after the procedure
    // has finished its documents.
    EXPECT_EQ(trailer_status, XML_OK);
    EXPECT_EQ(count(719, 132) + count(719, 133), 0);
    EXPECT_EQ(count(900, 10), 1);
}

TEST_F(XmlPrograms, UnassignedFilerefLeavesTheOtherDocument) {
    // an unassigned fileref is an error: the step writes neither document
    step("outxmlinfo=nosuch outxmltree=ft", "by region; var x;");
    // The tree document's own fileref is valid here, yet its file must not be left behind either.
    EXPECT_EQ(count(719, 3017), 1);
    EXPECT_FALSE(file_exists("info.xml"));
    EXPECT_FALSE(file_exists("tree.xml"));
}

TEST_F(XmlPrograms, TwoFilerefsNamingOneFile) {
    // This differs from giving both options the same fileref, which shares one document. Two
    // filerefs for one path make the tree document a second open of a file already in use.
    step("outxmlinfo=fi outxmltree=same", "by region; var x;", "s", "filename same \"" + path("info.xml") + "\"; ");
    // The information document opens first and without complaint, so only the tree document's
    // message 131 appears.
    EXPECT_EQ(count(719, 130), 0);
    EXPECT_EQ(count(719, 131), 1);
    EXPECT_EQ(count(900, 9), 1) << "the host refuses the second open";
    EXPECT_FALSE(file_exists("info.xml")) << "the refused open fails the step";
}

}  // namespace

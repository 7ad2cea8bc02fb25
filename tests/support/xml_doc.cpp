/*
 * Parses XML text into a libxml2 tree that the XmlDoc owns, then answers each XPath query through
 * a short-lived Query that frees its context and result on return, so strings are copied out
 * first. A failed parse leaves no tree, and queries on it give 0, "" or an empty list.
 */
#include "support/xml_doc.h"

#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <sys/wait.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vmtest {

namespace {

// libxml2 may deliver one message in several calls, so the pieces are appended; a piece longer
// than 511 characters is cut.
void collect_error(void* context, const char* format, ...) {
    auto* text = static_cast<std::string*>(context);
    char line[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    *text += line;
}

xmlDocPtr as_doc(void* p) { return static_cast<xmlDocPtr>(p); }

}  // namespace

void XmlDoc::Free::operator()(void* doc) const { xmlFreeDoc(as_doc(doc)); }

XmlDoc XmlDoc::parse(const std::string& text) {
    XmlDoc d;
    xmlSetGenericErrorFunc(&d.error_, &collect_error);
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "document.xml", nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOCDATA);
    // The handler was given a pointer into d, so it is removed before d is handed back.
    xmlSetGenericErrorFunc(nullptr, nullptr);
    if (doc == nullptr && d.error_.empty()) d.error_ = "not well-formed";
    d.doc_.reset(doc);
    return d;
}

XmlDoc XmlDoc::parse_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        XmlDoc d;
        d.error_ = "cannot read " + path;
        return d;
    }
    return parse(read_file(path));
}

namespace {

struct Query {
    xmlXPathContextPtr context = nullptr;
    xmlXPathObjectPtr result = nullptr;
    Query(void* doc, const std::string& xpath) {
        if (!doc) return;
        context = xmlXPathNewContext(as_doc(doc));
        result = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), context);
    }
    ~Query() {
        if (result) xmlXPathFreeObject(result);
        if (context) xmlXPathFreeContext(context);
    }
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;
    // Null unless the result is a node set: the expression "count(//a)" yields a number, so
    // XmlDoc::count gives 0 for it.
    xmlNodeSetPtr nodes() const { return result && result->type == XPATH_NODESET ? result->nodesetval : nullptr; }
};

std::string node_text(xmlNodePtr node) {
    xmlChar* s = xmlNodeGetContent(node);
    std::string text = s ? reinterpret_cast<const char*>(s) : "";
    xmlFree(s);
    return text;
}

}  // namespace

int XmlDoc::count(const std::string& xpath) const {
    Query q(doc_.get(), xpath);
    xmlNodeSetPtr n = q.nodes();
    return n ? n->nodeNr : 0;
}

std::string XmlDoc::text(const std::string& xpath) const {
    // XPath string() takes the first node in document order: "//a" over two elements holding x and
    // y gives "x".
    Query q(doc_.get(), "string(" + xpath + ")");
    if (!q.result || q.result->type != XPATH_STRING || !q.result->stringval) return {};
    return reinterpret_cast<const char*>(q.result->stringval);
}

std::vector<std::string> XmlDoc::texts(const std::string& xpath) const {
    Query q(doc_.get(), xpath);
    std::vector<std::string> out;
    if (xmlNodeSetPtr n = q.nodes())
        for (int i = 0; i < n->nodeNr; ++i) out.push_back(node_text(n->nodeTab[i]));
    return out;
}

std::string XmlDoc::child_names(const std::string& xpath) const {
    // The added step selects element children only, leaving out text and comments; the names
    // listed carry no namespace prefix.
    Query q(doc_.get(), xpath + "/*");
    std::string out;
    if (xmlNodeSetPtr n = q.nodes())
        for (int i = 0; i < n->nodeNr; ++i) {
            if (!out.empty()) out += ' ';
            out += reinterpret_cast<const char*>(n->nodeTab[i]->name);
        }
    return out;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

int xmllint(const std::string& path) {
    std::string cmd = "xmllint --noout --nonet '" + path + "' 2>&1";
    int raw = std::system(cmd.c_str());
    // A shell ended by a signal has no exit status, and a failed system() returns -1; both fail
    // WIFEXITED and give -1.
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

}  // namespace vmtest

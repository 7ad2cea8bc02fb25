// XML documents the tests read back: parsed with libxml2 (no network access),
// queried with XPath, and checked with the xmllint command.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vmtest {

class XmlDoc {
public:
    // Parses text; ok() is false (and error() says why) when it is not well-formed.
    static XmlDoc parse(const std::string& text);
    static XmlDoc parse_file(const std::string& path);

    bool ok() const { return doc_ != nullptr; }
    const std::string& error() const { return error_; }

    // Number of nodes the expression selects (0 when it selects none or fails).
    int count(const std::string& xpath) const;
    // The string value of the expression ("string(...)" is added); "" when it fails.
    std::string text(const std::string& xpath) const;
    // The string values of every node the expression selects, in document order.
    std::vector<std::string> texts(const std::string& xpath) const;
    // The name of the document element's children, in order ("a b c").
    std::string child_names(const std::string& xpath) const;

private:
    struct Free {
        void operator()(void* doc) const;
    };
    std::unique_ptr<void, Free> doc_;
    std::string error_;
};

// The whole content of a file ("" when it cannot be read).
std::string read_file(const std::string& path);
// Exit status of `xmllint --noout path` (127 when the command is missing).
int xmllint(const std::string& path);

}  // namespace vmtest

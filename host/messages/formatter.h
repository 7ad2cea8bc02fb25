// The host formatter.
//
// It knows the printf conversions (d i u o x X c s p f F e E g G a A and
// %%, with flags, width, precision, '*' and the length modifiers hh h l ll
// j t) and the host directives:
//
//   %*s        (length, characters): exactly that many characters; a
//              negative length means up to the terminating NUL.  With a
//              precision ("%*.*s") the printf meaning holds.
//   %*v        (length, characters): a name; trailing blanks are dropped.
//   %li        a 64-bit integer (any 'l' or 'll' conversion reads 64 bits).
//   %n         a line break.  %-Nn: a line break followed by N blanks.
//   %1z %2z %3z the line class failure, warning, note: printed as the log's
//              prefix "ERROR: ", "WARNING: ", "NOTE: ".  %*z takes the
//              class from an int argument (other classes print nothing).
//   %m         a mark: prints nothing.
//   %.$f       (format id, number): the number printed with that host format.
//   %*.$f      (width, format id, number): the same in the given width.
//   %.$*s      (format id, length, characters): a character value printed
//              with that host format.
//   %u         a name stored as a 16-bit length followed by its characters
//              (%lu, %llu: a 64-bit unsigned number).
//   %Nb        an N-character field, printed as it stands.
//   %No        N bytes, printed as hexadecimal digits, two per byte (%o
//              without a width: octal).
//   %p         a pointer in hexadecimal digits, without a prefix.
//   %#N...     (any directive): takes argument N, counted from 1, instead of
//              the next one (with "*", arguments N and N + 1); the sequential
//              directives around it go on with their own count.
//   %*.*s      reads no further than a NUL or the precision and pads a
//              shorter text with blanks to the precision.
//
// A numeric conversion of a missing value prints "." (ordinary) or the
// special value's letter, aligned in the width like the number would be.
// 'z' never means size_t and 'n' never stores a count.
//
// Arguments come from an ArgSource: one that reads a va_list, or one that
// holds typed values (tests, and callers that build arguments themselves).
// signature() lists the arguments a format text consumes.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::fmt {

// What one argument is, as the formatter reads it.
enum class ArgKind : char {
    Int = 'i',      // int (also char, short, width and length arguments)
    Long = 'l',     // 64-bit integer
    Double = 'd',   // double
    Pointer = 'p',  // pointer (text, %p)
};

using Signature = std::vector<ArgKind>;

// Text form of a signature, one letter per argument ("ip" for %*s).
std::string signature_text(const Signature& sig);

class ArgSource {
public:
    virtual ~ArgSource() = default;
    virtual std::int32_t next_int() = 0;
    virtual std::int64_t next_long() = 0;
    virtual double next_double() = 0;
    virtual const void* next_pointer() = 0;
};

// Reads a va_list (its own copy; the caller's list is left untouched).
class VaListSource final : public ArgSource {
public:
    explicit VaListSource(va_list ap) { va_copy(ap_, ap); }
    ~VaListSource() override { va_end(ap_); }
    VaListSource(const VaListSource&) = delete;
    VaListSource& operator=(const VaListSource&) = delete;
    std::int32_t next_int() override { return va_arg(ap_, int); }
    std::int64_t next_long() override { return va_arg(ap_, long long); }
    double next_double() override { return va_arg(ap_, double); }
    const void* next_pointer() override { return va_arg(ap_, const void*); }

private:
    va_list ap_;
};

// One typed argument value.
struct Arg {
    ArgKind kind;
    std::int64_t i = 0;
    double d = 0.0;
    const void* p = nullptr;

    static Arg of_int(std::int32_t v) { return Arg{ArgKind::Int, v, 0.0, nullptr}; }
    static Arg of_long(std::int64_t v) { return Arg{ArgKind::Long, v, 0.0, nullptr}; }
    static Arg of_double(double v) { return Arg{ArgKind::Double, 0, v, nullptr}; }
    static Arg of_pointer(const void* v) { return Arg{ArgKind::Pointer, 0, 0.0, v}; }
};

// Hands out a list of typed values and notes every read that asks for a
// different kind than the value has, or runs past the end.
class VectorSource final : public ArgSource {
public:
    explicit VectorSource(std::vector<Arg> args) : args_(std::move(args)) {}
    std::int32_t next_int() override;
    std::int64_t next_long() override;
    double next_double() override;
    const void* next_pointer() override;

    std::size_t consumed() const { return next_; }
    std::size_t remaining() const { return args_.size() - next_; }
    // Problems met so far ("argument 2: wanted d, got i"), empty when none.
    const std::vector<std::string>& problems() const { return problems_; }

private:
    const Arg* take(ArgKind want);
    std::vector<Arg> args_;
    std::size_t next_ = 0;
    std::vector<std::string> problems_;
};

struct Result {
    std::string text;
    // Line class of a %1z/%2z/%3z (or %*z) at the very start, else 0.
    int line_class = 0;
    // False when the text held a directive the formatter does not know; it
    // is then copied as it stands and error says where.
    bool ok = true;
    std::string error;
};

// Formats text with the arguments of args.
Result format(std::string_view text, ArgSource& args);

// Formats with arguments from a va_list.
Result vformat(std::string_view text, va_list ap);

// The arguments text consumes, in order; nullopt (and *error set) when it
// holds an unknown directive.
std::optional<Signature> signature(std::string_view text, std::string* error = nullptr);

// The log prefix of a line class 1..3 ("ERROR: ", "WARNING: ", "NOTE: "),
// empty for any other value.
std::string_view line_class_prefix(int line_class);

}  // namespace host::fmt

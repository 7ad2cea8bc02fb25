// The host formatter's implementation (the directives are described in
// formatter.h): the argument source over a vector of values, the directive parser
// that reads one %-directive into a Directive record, the signature a text's
// directives give (for the catalogue's check), the rendering of one directive
// (printf conversions through snprintf, the host's %*s, %*v, %li and %n directives),
// and format, vformat and signature, the three entries.
#include "host/messages/formatter.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "host/formats/hooks.h"
#include "missing.h"

namespace host::fmt {

// Turns a text with %-directives and a source of arguments into a finished string, and can also
// list the argument kinds such a text needs. Each text is scanned for '%', parse_directive fills a
// Directive, and either render reads the arguments and appends output or append_signature records
// the kinds. These two must agree on the number, order and kind of arguments for each directive. A
// text with %#N directives first has its arguments read in order into an IndexedSource, which can
// then be revisited by position. Unknown directives are copied to the output and reported in the
// Result.
std::string signature_text(const Signature& sig) {
    std::string s;
    for (ArgKind k : sig) s.push_back(static_cast<char>(k));
    return s;
}

std::string_view line_class_prefix(int line_class) {
    switch (line_class) {
        case 1:
            return "ERROR: ";
        case 2:
            return "WARNING: ";
        case 3:
            return "NOTE: ";
        default:
            return {};
    }
}

// ---------------------------------------------------------------------------
// VectorSource

const Arg* VectorSource::take(ArgKind want) {
    // The position moves on before the bounds check, so a read past the end counts as consumed
    // too. Problem texts number arguments from 1: index 0 is reported as "argument 1".
    std::size_t index = next_++;
    if (index >= args_.size()) {
        problems_.push_back("argument " + std::to_string(index + 1) + ": wanted " +
                            std::string(1, static_cast<char>(want)) + ", none left");
        return nullptr;
    }
    const Arg& a = args_[index];
    // A wrong kind is noted but the value is still handed out, and the reader takes the field of
    // the kind it wanted. An Int of 7 read by next_double therefore gives 0.0, since of_int leaves
    // d at 0.0, while next_long gives 7.
    if (a.kind != want) {
        problems_.push_back("argument " + std::to_string(index + 1) + ": wanted " +
                            std::string(1, static_cast<char>(want)) + ", got " +
                            std::string(1, static_cast<char>(a.kind)));
    }
    return &a;
}

std::int32_t VectorSource::next_int() {
    const Arg* a = take(ArgKind::Int);
    return a ? static_cast<std::int32_t>(a->i) : 0;
}

std::int64_t VectorSource::next_long() {
    const Arg* a = take(ArgKind::Long);
    return a ? a->i : 0;
}

double VectorSource::next_double() {
    const Arg* a = take(ArgKind::Double);
    return a ? a->d : 0.0;
}

const void* VectorSource::next_pointer() {
    const Arg* a = take(ArgKind::Pointer);
    return a ? a->p : nullptr;
}

// ---------------------------------------------------------------------------
// Directive parsing

namespace {

struct Directive {
    std::size_t end = 0;  // offset just past the directive
    std::string flags;
    bool width_star = false;
    // -1 means no numeric width was written. It stays -1 for '*' too, where width_star tells the
    // two cases apart.
    int width = -1;
    bool has_prec = false;
    bool prec_star = false;
    // Stays -1 for '*' and ".$"; a bare "." sets it to 0, so "%.f" asks for no decimals.
    int prec = -1;
    bool prec_dollar = false;  // ".$" (host format directives)
    std::string length;        // "", "hh", "h", "l", "ll", "j", "t", "L"
    char conv = 0;
    int position = 0;  // %#N: argument N (from 1); 0 for the next one

    // All four lengths are read as one 64-bit argument; "h", "hh" and no length read an int.
    bool is_long() const { return length == "l" || length == "ll" || length == "j" || length == "t"; }
    // Tells %*s, where the star is a character count, from %*.*s, where it is a field width.
    bool host_length_text() const { return conv == 's' && width_star && !has_prec; }
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Parses the directive that starts at text[pos] == '%'.  Returns false for
// an unknown or incomplete directive; d.end is then where copying resumes.
bool parse_directive(std::string_view text, std::size_t pos, Directive& d) {
    std::size_t i = pos + 1;
    // Reading past the end yields NUL, so the parser can look ahead without testing the length
    // each time.
    auto at = [&](std::size_t k) { return k < text.size() ? text[k] : '\0'; };
    // '#' is a position only when a digit follows. "%#2d" names argument 2, while "%#x" leaves '#'
    // to the flag loop below and keeps its printf meaning.
    if (at(i) == '#' && is_digit(at(i + 1))) {
        ++i;
        while (is_digit(at(i))) d.position = d.position * 10 + (text[i++] - '0');
        if (d.position < 1) return false;
    }
    while (std::strchr("-+ #0", at(i)) && at(i) != '\0') d.flags.push_back(text[i++]);
    if (at(i) == '*') {
        d.width_star = true;
        ++i;
    } else if (is_digit(at(i))) {
        d.width = 0;
        while (is_digit(at(i))) d.width = d.width * 10 + (text[i++] - '0');
    }
    if (at(i) == '.') {
        d.has_prec = true;
        ++i;
        if (at(i) == '$') {
            d.prec_dollar = true;
            ++i;
            if (at(i) == '*') {
                d.prec_star = true;
                ++i;
            }
        } else if (at(i) == '*') {
            d.prec_star = true;
            ++i;
        } else {
            d.prec = 0;
            while (is_digit(at(i))) d.prec = d.prec * 10 + (text[i++] - '0');
        }
    }
    // A second letter is taken only when it equals the first, so "hh" and "ll" are lengths but in
    // "hl" the 'l' becomes the conversion and is refused.
    if (at(i) == 'h' || at(i) == 'l') {
        char c = text[i++];
        d.length.push_back(c);
        if (at(i) == c) d.length.push_back(text[i++]);
    } else if (at(i) == 'j' || at(i) == 't' || at(i) == 'L') {
        d.length.push_back(text[i++]);
    }
    d.conv = at(i);
    // A text that ends inside a directive, such as "100%", has no conversion character; the end is
    // then the text's size, not one past it.
    d.end = (i < text.size()) ? i + 1 : text.size();
    if (d.conv == '\0') return false;

    if (d.prec_dollar) {
        // %.$f, %*.$f and %.$*s only.
        if (!d.length.empty() || !d.flags.empty()) return false;
        // "%8.$f" and "%*.$f" pass, but a star after the '$' does not, because the format id
        // already stands where a precision would.
        if (d.conv == 'f') return !d.prec_star;
        if (d.conv == 's') return d.prec_star && !d.width_star && d.width < 0;
        return false;
    }
    switch (d.conv) {
        case '%':
            return d.flags.empty() && d.width < 0 && !d.width_star && !d.has_prec && d.length.empty();
        case 'z':
            // Line class: %1z %2z %3z or %*z.
            return d.length.empty() && !d.has_prec && (d.width_star || d.width >= 0);
        // Flags and a numeric width are let through, which is what makes "%-4n" parse; a star is
        // refused, so these two never take an argument.
        case 'n':
        case 'm':
            return d.length.empty() && !d.has_prec && !d.width_star;
        case 'v':
            return d.length.empty() && !d.has_prec;
        case 's':
        case 'c':
        case 'p':
            return d.length.empty();
        // A plain %u accepts a numeric width, but render prints the name without using it.
        case 'u':
            // a name: 16-bit length and characters (%lu reads a 64-bit number)
            return d.length.empty() ? !d.has_prec && !d.width_star : d.length != "L";
        // '0' is read as a flag, so "%08b" is refused while "%8b" is a field of eight characters.
        case 'b':
            // an N-character field
            return d.length.empty() && !d.has_prec && !d.width_star && d.width > 0 && d.flags.empty();
        case 'o':
            // %No: N bytes in hexadecimal; otherwise octal
            return d.length != "L";
        case 'd':
        case 'i':
        case 'x':
        case 'X':
            return d.length != "L";
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
            return d.length.empty() || d.length == "l";
        default:
            return false;
    }
}

// %No: N bytes printed as hexadecimal digits, two per byte.
bool is_hex_bytes(const Directive& d) {
    // "%4o" prints four bytes as eight digits. Any flag, length or precision, or a star instead of
    // the number, makes it an octal number again: "%-4o", "%4lo" and "%*o" read an integer.
    return d.conv == 'o' && d.width > 0 && d.flags.empty() && d.length.empty() && !d.has_prec;
}

// Lists the arguments in the order render reads them: width, precision, then the value.
// positional_kinds relies on this list to read a caller's arguments, so a change to what render
// consumes needs the same change here, or later arguments are read with the wrong type.
void append_signature(const Directive& d, Signature& sig) {
    if (d.prec_dollar) {
        if (d.conv == 'f') {
            if (d.width_star) sig.push_back(ArgKind::Int);
            sig.push_back(ArgKind::Int);
            sig.push_back(ArgKind::Double);
        } else {
            // Format id and length, then the characters.
            sig.push_back(ArgKind::Int);
            sig.push_back(ArgKind::Int);
            sig.push_back(ArgKind::Pointer);
        }
        return;
    }
    switch (d.conv) {
        case '%':
        case 'n':
        case 'm':
            return;
        case 'z':
            if (d.width_star) sig.push_back(ArgKind::Int);
            return;
        default:
            break;
    }
    // %*s and %*v push their character count here as an ordinary int, so %*s gives "ip" and %*.*s
    // gives "iip".
    if (d.width_star) sig.push_back(ArgKind::Int);
    if (d.prec_star) sig.push_back(ArgKind::Int);
    switch (d.conv) {
        case 's':
        case 'v':
        case 'p':
        case 'b':
            sig.push_back(ArgKind::Pointer);
            break;
        case 'u':
            sig.push_back(d.length.empty() ? ArgKind::Pointer : ArgKind::Long);
            break;
        case 'o':
            sig.push_back(is_hex_bytes(d) ? ArgKind::Pointer : d.is_long() ? ArgKind::Long : ArgKind::Int);
            break;
        case 'c':
            sig.push_back(ArgKind::Int);
            break;
        case 'd':
        case 'i':
        case 'x':
        case 'X':
            sig.push_back(d.is_long() ? ArgKind::Long : ArgKind::Int);
            break;
        // What remains after parse_directive's checks are the floating conversions, with or
        // without 'l'.
        default:
            sig.push_back(ArgKind::Double);
            break;
    }
}

// snprintf into a std::string.
template <typename T>
void append_printf(std::string& out, const std::string& spec, T value) {
    char small[128];
    // snprintf returns the full length without the NUL. A result of 127 characters fits the buffer
    // with its NUL; one of 128 does not and is formatted again below.
    int n = std::snprintf(small, sizeof small, spec.c_str(), value);
    if (n < 0) return;
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.append(small, static_cast<std::size_t>(n));
        return;
    }
    // The extra byte holds the NUL that snprintf writes; the append leaves it out.
    std::string big(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(big.data(), big.size(), spec.c_str(), value);
    out.append(big.data(), static_cast<std::size_t>(n));
}

// Builds a printf spec with numeric width and precision.
std::string make_spec(const Directive& d, int width, int prec, std::string_view length, char conv) {
    std::string spec = "%";
    spec += d.flags;
    // An absent width arrives as -1 and also passes here: "%d" becomes "%-1d", a field of one that
    // a number of one or more digits already fills.
    if (width < 0) {
        // A negative '*' width means left-justified.
        if (spec.find('-') == std::string::npos) spec += '-';
        width = -width;
    }
    if (width > 0) spec += std::to_string(width);
    if (prec >= 0) spec += "." + std::to_string(prec);
    spec += length;
    spec += conv;
    return spec;
}

// Pads but never cuts: "abc" in a width of 5 gets two blanks, in a width of 2 it is appended
// whole.
void append_aligned(std::string& out, std::string_view text, int width, bool left) {
    std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
    if (text.size() >= w) {
        out.append(text);
    } else if (left) {
        out.append(text);
        out.append(w - text.size(), ' ');
    } else {
        out.append(w - text.size(), ' ');
        out.append(text);
    }
}

// A negative length reads up to the NUL, so the text must then be terminated; with a length of 0
// or more exactly that many characters are taken, NULs included. Null gives an empty text whatever
// the length.
std::string_view text_of(const void* p, std::int64_t length) {
    if (p == nullptr) return {};
    const char* s = static_cast<const char*>(p);
    if (length < 0) return std::string_view(s);
    return std::string_view(s, static_cast<std::size_t>(length));
}

// Reads the directive's arguments from args and appends to r.text. Each read moves the source on,
// so values are fetched into variables in signature order, even where a branch goes on to print
// nothing.
void render(const Directive& d, ArgSource& args, Result& r) {
    std::string& out = r.text;
    bool left = d.flags.find('-') != std::string::npos;

    if (d.prec_dollar) {
        if (d.conv == 'f') {
            int width = d.width_star ? args.next_int() : (d.width > 0 ? d.width : 0);
            int id = args.next_int();
            double v = args.next_double();
            // The sign is dropped, not turned into left justification: a missing value is
            // right-aligned and the hook gets a width of 0 or more.
            if (width < 0) width = -width;
            if (char m = qm_abi::missing_letter(v)) {
                append_aligned(out, std::string_view(&m, 1), width, false);
            } else {
                out += format_number_hook(id, width, v);
            }
        } else {
            int id = args.next_int();
            int length = args.next_int();
            const void* p = args.next_pointer();
            // The hook is handed width 0, as the parser refuses a width for this form.
            out += format_text_hook(id, 0, text_of(p, length));
        }
        return;
    }

    switch (d.conv) {
        case '%':
            out += '%';
            return;
        case 'z': {
            int cls = d.width_star ? args.next_int() : d.width;
            // The class is recorded only while nothing has been written. In "%1z%2z" both prefixes
            // are printed but the class stays 1; a %*z with class 7 prints nothing, so a class
            // directive after it can still set it.
            if (out.empty() && r.line_class == 0 && cls >= 1 && cls <= 3) r.line_class = cls;
            out += line_class_prefix(cls);
            return;
        }
        case 'n':
            out += '\n';
            // "%-4n" gives a line break and four blanks; without the '-' the number has no effect.
            if (left && d.width > 0) out.append(static_cast<std::size_t>(d.width), ' ');
            return;
        case 'm':
            return;
        case 'v': {
            // Without a star the length is -1 and the name runs to its NUL.
            std::int64_t length = d.width_star ? args.next_int() : -1;
            std::string_view name = text_of(args.next_pointer(), length);
            while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
            out += name;
            return;
        }
        default:
            break;
    }

    // Width comes before precision, and both before the value, as in append_signature.
    int width = d.width_star ? args.next_int() : d.width;
    int prec = d.prec_star ? args.next_int() : (d.has_prec ? (d.prec < 0 ? 0 : d.prec) : -1);
    if (d.prec_star && prec < 0) prec = -1;  // a negative '*' precision counts as absent

    switch (d.conv) {
        case 's': {
            const void* p = args.next_pointer();
            // With width 3 and "abcdef" this prints "abc", with no padding; a width of -1 prints
            // up to the NUL. Null prints nothing here, whereas the other %s forms print "(null)".
            if (d.host_length_text()) {
                out += text_of(p, width);
                return;
            }
            // With a precision the text need not be terminated: read no further.
            const char* chars = p ? static_cast<const char*>(p) : "(null)";
            std::string_view s = prec >= 0 ? std::string_view(chars, strnlen(chars, static_cast<std::size_t>(prec)))
                                           : std::string_view(chars);
            bool l = left || width < 0;
            // no width given: no field (an empty text stays empty)
            const int field = (d.width_star || d.width >= 0) ? (width < 0 ? -width : width) : 0;
            // With width 8, precision 5 and "ab", the text first becomes "ab" and three blanks,
            // then gets three more in front. Only the form with two stars does this: "%8.5s" pads
            // once, to the width.
            if (d.width_star && d.prec_star && prec > 0 && s.size() < static_cast<std::size_t>(prec)) {
                // %*.*s pads a shorter text to the precision (the listing's indents)
                std::string padded(s);
                padded.append(static_cast<std::size_t>(prec) - s.size(), ' ');
                append_aligned(out, padded, field, l);
                return;
            }
            append_aligned(out, s, field, l);
            return;
        }
        case 'p': {
            // hexadecimal digits, no prefix
            const void* p = args.next_pointer();
            // The value is widened to match "ll" on platforms with narrower pointers. A precision
            // is ignored, and null prints as 0.
            append_printf(out, make_spec(d, width, -1, "ll", 'x'),
                          static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(p)));
            return;
        }
        case 'b': {
            const char* p = static_cast<const char*>(args.next_pointer());
            // Copies the field's full width without looking for a NUL, so p must point to at least
            // that many characters.
            if (p != nullptr) out.append(p, static_cast<std::size_t>(d.width));
            return;
        }
        case 'u':
            if (d.length.empty()) {
                // a name stored as a 16-bit length and its characters
                const char* p = static_cast<const char*>(args.next_pointer());
                if (p == nullptr) return;
                std::int16_t n = 0;
                // Copied by memcpy because the name may start at an odd address, where reading an
                // int16_t directly would be undefined. The length is in the machine's own byte
                // order.
                std::memcpy(&n, p, 2);
                // A length of 5 followed by HELLO prints those five characters; zero or negative
                // prints nothing.
                if (n > 0) out.append(p + 2, static_cast<std::size_t>(n));
                return;
            }
            break;
        case 'o':
            if (is_hex_bytes(d)) {
                const auto* p = static_cast<const unsigned char*>(args.next_pointer());
                static const char kHex[] = "0123456789abcdef";
                // The bytes 0x0a and 0xff print as "0aff", high digit first. A null pointer prints
                // nothing, but its argument has been consumed.
                for (int k = 0; p != nullptr && k < d.width; ++k) {
                    out += kHex[p[k] >> 4];
                    out += kHex[p[k] & 0xf];
                }
                return;
            }
            break;
        default:
            break;
    }
    switch (d.conv) {
        case 'c':
            append_printf(out, make_spec(d, width, -1, "", 'c'), args.next_int());
            return;
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
            // "l", "j" and "t" are all replaced by "ll", so that the spec matches the long long
            // passed, whatever the size of long on the platform.
            if (d.is_long()) {
                append_printf(out, make_spec(d, width, prec, "ll", d.conv), static_cast<long long>(args.next_long()));
            } else {
                std::int32_t v = args.next_int();
                // "h" and "hh" stay in the spec, so snprintf narrows the value itself: 300 under
                // "%hhd" prints 44.
                std::string_view len = (d.length == "h" || d.length == "hh") ? std::string_view(d.length) : "";
                append_printf(out, make_spec(d, width, prec, len, d.conv), v);
            }
            return;
        default: {
            double v = args.next_double();
            // A missing value would print as a bare number, so its letter takes the field instead:
            // "%5.2f" gives four blanks and the letter. The precision is not used.
            if (char m = qm_abi::missing_letter(v)) {
                bool l = left || width < 0;
                append_aligned(out, std::string_view(&m, 1), width < 0 ? -width : width, l);
                return;
            }
            // 'l' is dropped because %lf and %f mean the same to printf.
            append_printf(out, make_spec(d, width, prec, "", d.conv), v);
            return;
        }
    }
}

// Arguments by position, for texts with %#N directives.
class IndexedSource final : public ArgSource {
public:
    explicit IndexedSource(std::vector<Arg> args) : args_(std::move(args)) {}
    // The index is not checked here; take answers null for one past the end, and the readers turn
    // that into 0 or nullptr.
    void seek(std::size_t index) { next_ = index; }
    std::size_t at() const { return next_; }
    std::int32_t next_int() override {
        const Arg* a = take();
        return a && a->kind == ArgKind::Int ? static_cast<std::int32_t>(a->i) : 0;
    }
    // Accepts an Int as well, which happens when two directives name one argument with different
    // kinds and the int was kept. next_int does not accept a Long and gives 0.
    std::int64_t next_long() override {
        const Arg* a = take();
        return a && (a->kind == ArgKind::Long || a->kind == ArgKind::Int) ? a->i : 0;
    }
    double next_double() override {
        const Arg* a = take();
        return a && a->kind == ArgKind::Double ? a->d : 0.0;
    }
    const void* next_pointer() override {
        const Arg* a = take();
        return a && a->kind == ArgKind::Pointer ? a->p : nullptr;
    }

private:
    // Past the end the position stays where it is, unlike in VectorSource.
    const Arg* take() { return next_ < args_.size() ? &args_[next_++] : nullptr; }
    std::vector<Arg> args_;
    std::size_t next_ = 0;
};

// The arguments of a text with %#N directives, read from the caller's source in
// order: sequential directives take arguments 1, 2, ... as usual; %#N takes
// argument N (and N + 1 for a "*"), leaving the sequential count alone.  An
// argument no directive names is read as an int.
// The argument kinds of a text with %#N directives, by position.
std::vector<ArgKind> positional_kinds(std::string_view text) {
    std::vector<ArgKind> kinds;
    auto put = [&](std::size_t index, ArgKind k) {
        // Gaps are filled with Int: "%#3s" alone gives i, i, p, so two ints are read before the
        // pointer.
        if (kinds.size() <= index) kinds.resize(index + 1, ArgKind::Int);
        // When an argument is named twice, the later directive decides its kind.
        kinds[index] = k;
    };
    std::size_t seq = 0, i = 0;
    while ((i = text.find('%', i)) != std::string_view::npos) {
        Directive d;
        if (!parse_directive(text, i, d)) {
            i = d.end;
            continue;
        }
        Signature sig;
        append_signature(d, sig);
        // In "%d %#3s %d" the two %d take indexes 0 and 1 and the %#3s takes index 2, giving i, i,
        // p. The count must advance as the one in format_from does, or values are stored under
        // other positions than they are fetched from.
        std::size_t base = d.position > 0 ? static_cast<std::size_t>(d.position - 1) : seq;
        for (std::size_t k = 0; k < sig.size(); ++k) put(base + k, sig[k]);
        if (d.position == 0) seq += sig.size();
        i = d.end;
    }
    return kinds;
}

// Looks at characters, not at parsed directives, so "%%#1" counts as well. That is harmless: with
// no position in any directive the arguments are numbered in plain order.
bool has_positions(std::string_view text) {
    for (std::size_t i = 0; (i = text.find("%#", i)) != std::string_view::npos; i += 2)
        if (i + 2 < text.size() && is_digit(text[i + 2])) return true;
    return false;
}

// A va_list can only be read forward and needs the right type at each step, so every value is
// fetched once, in order, before anything is rendered.
std::vector<Arg> positional_arguments(std::string_view text, ArgSource& args) {
    const std::vector<ArgKind> kinds = positional_kinds(text);
    std::vector<Arg> values;
    for (ArgKind k : kinds) {
        Arg a{};
        a.kind = k;
        switch (k) {
            case ArgKind::Int:
                a.i = args.next_int();
                break;
            case ArgKind::Long:
                a.i = args.next_long();
                break;
            case ArgKind::Double:
                a.d = args.next_double();
                break;
            case ArgKind::Pointer:
                a.p = args.next_pointer();
                break;
        }
        values.push_back(a);
    }
    return values;
}

}  // namespace

Result format_from(std::string_view text, ArgSource& args);

Result format(std::string_view text, ArgSource& args) {
    if (has_positions(text)) {
        // The values live in src until format_from has returned its Result, which holds its own
        // strings.
        IndexedSource src(positional_arguments(text, args));
        return format_from(text, src);
    }
    return format_from(text, args);
}

Result format_from(std::string_view text, ArgSource& args) {
    Result r;
    // Null for the caller's own sources, which are read strictly in order; only the source built
    // in format can seek.
    IndexedSource* indexed = dynamic_cast<IndexedSource*>(&args);
    std::size_t seq = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t pct = text.find('%', i);
        if (pct == std::string_view::npos) {
            r.text.append(text.substr(i));
            break;
        }
        r.text.append(text.substr(i, pct - i));
        Directive d;
        if (!parse_directive(text, pct, d)) {
            // Only the first unknown directive is reported, though each is copied. It consumes no
            // argument, so the next directive takes the one it might have used.
            if (r.ok) {
                r.ok = false;
                r.error = "unknown directive \"" + std::string(text.substr(pct, d.end - pct)) + "\" at offset " +
                          std::to_string(pct);
            }
            r.text.append(text.substr(pct, d.end - pct));
            i = d.end;
            continue;
        }
        if (indexed != nullptr) {
            indexed->seek(d.position > 0 ? static_cast<std::size_t>(d.position - 1) : seq);
            render(d, args, r);
            // Only a sequential directive moves the count, by as many arguments as it read: after
            // "%*d" at index 0 it is 2. A %#N leaves it, so the next plain directive goes on where
            // the last one stopped.
            if (d.position == 0) seq = indexed->at();
        } else {
            render(d, args, r);
        }
        i = d.end;
    }
    return r;
}

// The text alone decides which types are read from ap, so the passed arguments must agree with its
// directives; signature gives the list to compare them with.
Result vformat(std::string_view text, va_list ap) {
    VaListSource src(ap);
    return format(text, src);
}

// Stops at the first unknown directive, where format copies it and goes on. The list gathered in
// the loop is used only for texts without positions; with them it would follow the order of the
// text, not that of the caller's arguments.
std::optional<Signature> signature(std::string_view text, std::string* error) {
    Signature sig;
    std::size_t i = 0;
    while ((i = text.find('%', i)) != std::string_view::npos) {
        Directive d;
        if (!parse_directive(text, i, d)) {
            if (error) {
                *error = "unknown directive \"" + std::string(text.substr(i, d.end - i)) + "\" at offset " +
                         std::to_string(i);
            }
            return std::nullopt;
        }
        append_signature(d, sig);
        i = d.end;
    }
    // with %#N the arguments are listed by position
    if (has_positions(text)) return positional_kinds(text);
    return sig;
}

}  // namespace host::fmt

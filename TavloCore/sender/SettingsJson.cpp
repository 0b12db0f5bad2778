/*
 * Reads a JSON object into a map of settings and writes such a map back as text. Reading is a
 * single descent over the text with one shared cursor: each step either consumes what it
 * recognises or fails, and a failure anywhere discards the whole document rather than giving part
 * of it. Strings and arrays of strings are unescaped into their own types, while other values are
 * only checked and then copied as text. Writing escapes the first two again and puts the copied
 * text back unchanged.
 */
#include "TavloCore/sender/SettingsJson.h"

#include "TavloCore/pairing/Utf8.h"

#include <cstdint>

namespace tavlo::SettingsJson {

namespace {

// A strict JSON reader (RFC 8259) for one document. Nesting is limited so that a hostile file cannot
// exhaust the stack.
class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    std::optional<Values> document() {
        Values values;
        space();
        if (!take('{'))
            return std::nullopt;
        space();
        if (!take('}')) {
            // A comma leads back to a required key, so a trailing comma as in {"a": "b",} fails.
            do {
                space();
                auto key = string();
                space();
                if (!key || !take(':'))
                    return std::nullopt;
                space();
                auto value = member();
                if (!value)
                    return std::nullopt;
                // Assigning rather than inserting is what lets the last of repeated keys win.
                values.insert_or_assign(std::move(*key), std::move(*value));
                space();
            } while (take(','));
            if (!take('}'))
                return std::nullopt;
        }
        space();
        // Anything but white space after the closing brace makes the document invalid.
        if (at_ != text_.size())
            return std::nullopt;
        return values;
    }

private:
    static constexpr int maxDepth = 64;

    // Moves the cursor only on a match, so it serves both for required characters, where the
    // caller checks the result, and for optional ones, where it is ignored.
    bool take(char c) {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    void space() {
        while (at_ < text_.size() &&
               (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
            ++at_;
    }

    // A member's value: a string, an array of strings, or the text of any other valid value.
    std::optional<Value> member() {
        size_t start = at_;
        if (at_ < text_.size() && text_[at_] == '"') {
            auto s = string();
            if (!s)
                return std::nullopt;
            return Value(std::move(*s));
        }
        // Tries the array as strings first and starts over if that fails. ["a", 1] stops at the 1,
        // goes back to the bracket and is kept as Raw; an empty array becomes an empty list of
        // strings.
        if (at_ < text_.size() && text_[at_] == '[') {
            size_t rewind = at_;
            if (auto strings = stringArray())
                return Value(std::move(*strings));
            at_ = rewind;
        }
        if (!value(0))
            return std::nullopt;
        // The copy runs from the value's first character to its last, with inner spacing and
        // escapes as they stood. serialize relies on it having been checked by value().
        return Value(Raw{std::string(text_.substr(start, at_ - start))});
    }

    std::optional<std::vector<std::string>> stringArray() {
        std::vector<std::string> out;
        take('[');
        space();
        if (take(']'))
            return out;
        do {
            space();
            auto s = string();
            if (!s)
                return std::nullopt;
            out.push_back(std::move(*s));
            space();
        } while (take(','));
        if (!take(']'))
            return std::nullopt;
        return out;
    }

    // Checks a value and moves past it without keeping anything. The outermost value has depth 0,
    // so 65 nested arrays pass if the innermost is empty, but an element inside that one would
    // have depth 65 and fails.
    bool value(int depth) {
        if (depth > maxDepth || at_ >= text_.size())
            return false;
        char c = text_[at_];
        if (c == '"')
            return string().has_value();
        if (c == '{' || c == '[') {
            char close = c == '{' ? '}' : ']';
            ++at_;
            space();
            if (take(close))
                return true;
            do {
                space();
                if (c == '{') {
                    if (!string())
                        return false;
                    space();
                    if (!take(':'))
                        return false;
                    space();
                }
                if (!value(depth + 1))
                    return false;
                space();
            } while (take(','));
            return take(close);
        }
        // Only the prefix is compared. For truex the cursor stops at the x, and the caller then
        // fails because it finds neither a comma nor a closing bracket.
        for (std::string_view word : {"true", "false", "null"})
            if (text_.substr(at_).starts_with(word)) {
                at_ += word.size();
                return true;
            }
        return number();
    }

    bool digits() {
        size_t start = at_;
        while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9')
            ++at_;
        return at_ > start;
    }

    bool number() {
        take('-');
        // A leading zero stands alone: in 01 the 1 is left unread, and the caller rejects it.
        if (take('0')) {
        } else if (!digits()) {
            return false;
        }
        if (take('.') && !digits())
            return false;
        if (take('e') || take('E')) {
            if (!take('+'))
                take('-');
            if (!digits())
                return false;
        }
        return true;
    }

    std::optional<uint32_t> hex4() {
        // The cursor never passes the end of the text, so this unsigned subtraction cannot wrap.
        if (text_.size() - at_ < 4)
            return std::nullopt;
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = text_[at_++];
            v <<= 4;
            if (c >= '0' && c <= '9')
                v |= uint32_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= uint32_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= uint32_t(c - 'A' + 10);
            else
                return std::nullopt;
        }
        return v;
    }

    std::optional<std::string> string() {
        if (!take('"'))
            return std::nullopt;
        std::string raw;
        while (true) {
            if (at_ >= text_.size())
                return std::nullopt;
            char c = text_[at_++];
            if (c == '"')
                break;
            // The cast matters where char is signed: bytes of 0x80 and above would be negative
            // there and be refused as control characters.
            if (uint8_t(c) < 0x20)
                return std::nullopt;
            if (c != '\\') {
                raw.push_back(c);
                continue;
            }
            if (at_ >= text_.size())
                return std::nullopt;
            char e = text_[at_++];
            switch (e) {
            case '"':
            case '\\':
            case '/':
                raw.push_back(e);
                break;
            case 'b':
                raw.push_back('\b');
                break;
            case 'f':
                raw.push_back('\f');
                break;
            case 'n':
                raw.push_back('\n');
                break;
            case 'r':
                raw.push_back('\r');
                break;
            case 't':
                raw.push_back('\t');
                break;
            case 'u': {
                auto unit = hex4();
                if (!unit)
                    return std::nullopt;
                char32_t scalar = *unit;
                if (scalar >= 0xD800 && scalar <= 0xDBFF && text_.substr(at_).starts_with("\\u")) {
                    size_t rewind = at_;
                    at_ += 2;
                    auto low = hex4();
                    if (low && *low >= 0xDC00 && *low <= 0xDFFF)
                        scalar = 0x10000 + ((scalar - 0xD800) << 10) + (*low - 0xDC00);
                    else
                        at_ = rewind;
                }
                if (scalar >= 0xD800 && scalar <= 0xDFFF)
                    scalar = Utf8::replacement; // a lone surrogate
                raw += Utf8::encode(scalar);
                break;
            }
            default:
                return std::nullopt;
            }
        }
        // Bytes copied straight from the document may not be valid UTF-8, so the finished string
        // is decoded as a whole.
        return Utf8::decode(raw);
    }

    std::string_view text_;
    size_t at_ = 0;
};

void quote(std::string& out, std::string_view text) {
    static constexpr char digits[] = "0123456789abcdef";
    out.push_back('"');
    for (char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (uint8_t(c) < 0x20) {
                out += "\\u00";
                out.push_back(digits[uint8_t(c) >> 4]);
                out.push_back(digits[uint8_t(c) & 0xF]);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

} // namespace

// The separator goes before each member, so none follows the last. An empty map gives {} and a
// line break.
std::string serialize(const Values& values) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : values) {
        out += first ? "\n  " : ",\n  ";
        first = false;
        quote(out, Utf8::decode(key));
        out += ": ";
        if (auto* s = std::get_if<std::string>(&value)) {
            quote(out, Utf8::decode(*s));
        } else if (auto* a = std::get_if<std::vector<std::string>>(&value)) {
            out += "[";
            for (size_t i = 0; i < a->size(); ++i) {
                if (i)
                    out += ", ";
                quote(out, Utf8::decode((*a)[i]));
            }
            out += "]";
        } else {
            // Written without a check, so a Raw built by hand must already hold one valid JSON
            // value, or parse will refuse the whole result.
            out += std::get<Raw>(value).json;
        }
    }
    out += first ? "}\n" : "\n}\n";
    return out;
}

// The reader only views the text, which must outlive this call; the returned values own their
// strings.
std::optional<Values> parse(std::string_view document) {
    return Reader(document).document();
}

} // namespace tavlo::SettingsJson

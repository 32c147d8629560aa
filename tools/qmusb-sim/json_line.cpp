/*
 * Parses one line into a flat map of keys to values by recursive descent over a single position,
 * pos_. object() drives the loop, string() reads keys and text values, and value() chooses the
 * kind from the next characters. Each step moves pos_ past what it accepted; a failure records a
 * reason with the byte position and travels up as nullopt. The whole line must be used up, apart
 * from white space, for the parse to succeed.
 */
#include "json_line.h"

#include <limits>

namespace sim {

namespace {

class Parser {
  public:
    // Keeps a reference to the text and the error pointer, so both must outlive the parser. The
    // error must be empty at the start, because fail() does not overwrite one.
    Parser(const std::string& text, std::string* error) : text_(text), error_(error) {}

    std::optional<JsonObject> object() {
        JsonObject result;
        skipSpace();
        if (!take('{')) {
            return fail("expected a JSON object");
        }
        skipSpace();
        // The empty object needs its own test, since the loop below demands a key on every pass.
        // For the same reason a comma before the closing brace is refused: {"a":1,} fails with
        // "expected a string".
        if (take('}')) {
            return finish(std::move(result));
        }
        while (true) {
            skipSpace();
            std::optional<std::string> key = string();
            if (!key) {
                return std::nullopt;
            }
            skipSpace();
            if (!take(':')) {
                return fail("expected ':' after key \"" + *key + "\"");
            }
            skipSpace();
            std::optional<JsonValue> v = value();
            if (!v) {
                return std::nullopt;
            }
            if (!result.emplace(*key, std::move(*v)).second) {
                return fail("key \"" + *key + "\" given twice");
            }
            skipSpace();
            if (take('}')) {
                return finish(std::move(result));
            }
            if (!take(',')) {
                return fail("expected ',' or '}'");
            }
        }
    }

  private:
    // Both ways out of object() pass through here, so {} and {"a":1} alike are refused when
    // anything but white space follows.
    std::optional<JsonObject> finish(JsonObject result) {
        skipSpace();
        if (pos_ != text_.size()) {
            return fail("bytes after the object");
        }
        return result;
    }

    // Returns nullopt_t so that a caller of any optional type can return the call directly. The
    // position is a zero-based byte offset of where parsing stood, not a count of characters.
    std::nullopt_t fail(const std::string& message) {
        if (error_->empty()) {
            *error_ = message + " at byte " + std::to_string(pos_);
        }
        return std::nullopt;
    }

    void skipSpace() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                       text_[pos_] == '\r' || text_[pos_] == '\n')) {
            ++pos_;
        }
    }

    // Moves on only when the character matches, so a failed try costs nothing and the caller can
    // test for another.
    bool take(char c) {
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    // Matches a prefix and does not look at what follows: in "truex" the word is taken, and
    // object() then stops at the x for want of a comma or brace.
    bool word(const char* w) {
        std::string s(w);
        if (text_.compare(pos_, s.size(), s) == 0) {
            pos_ += s.size();
            return true;
        }
        return false;
    }

    std::optional<JsonValue> value() {
        JsonValue v;
        if (pos_ < text_.size() && text_[pos_] == '"') {
            std::optional<std::string> s = string();
            if (!s) {
                return std::nullopt;
            }
            v.kind = JsonValue::Kind::String;
            v.text = std::move(*s);
            return v;
        }
        if (word("true") || word("false")) {
            v.kind = JsonValue::Kind::Bool;
            // Tells which of the two words matched from its last two letters: "true" ends in "ue",
            // "false" in "se".
            v.boolean = text_[pos_ - 1] == 'e' && text_[pos_ - 2] == 'u';
            v.text = v.boolean ? "true" : "false";
            return v;
        }
        // A fresh JsonValue already has the kind Null, so nothing needs setting.
        if (word("null")) {
            return v;
        }
        if (take('{') || take('[')) {
            // Steps back so that the reported position is the bracket itself: in {"a":[1]} that is
            // byte 5.
            --pos_;
            return fail("nested values are not taken");
        }
        return number();
    }

    std::optional<JsonValue> number() {
        size_t start = pos_;
        bool negative = take('-');
        // Whatever value() did not recognize also ends up here, so a misspelled word is reported
        // as "expected a value", as is a minus sign without digits.
        if (pos_ >= text_.size() || text_[pos_] < '0' || text_[pos_] > '9') {
            return fail("expected a value");
        }
        // A lone 0 and -0 pass, as does 0 before a comma; 01 is refused, as JSON requires.
        if (text_[pos_] == '0' && pos_ + 1 < text_.size() && text_[pos_ + 1] >= '0' &&
            text_[pos_ + 1] <= '9') {
            return fail("a number with a leading zero");
        }
        uint64_t magnitude = 0;
        while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
            magnitude = magnitude * 10 + static_cast<uint64_t>(text_[pos_] - '0');
            if (magnitude > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                return fail("a number out of range");
            }
            ++pos_;
        }
        // Without this test 1.5 would stop at the point with a misleading "expected ',' or '}'".
        if (pos_ < text_.size() &&
            (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) {
            return fail("only whole numbers are taken");
        }
        JsonValue v;
        v.kind = JsonValue::Kind::Number;
        v.number = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
        // Cut from start, so the text keeps the sign: -12 gives the number -12 and the text "-12".
        v.text = text_.substr(start, pos_ - start);
        return v;
    }

    // Writes one, two or three bytes, enough for the four hex digits of an escape: 0xE9 becomes C3
    // A9, and 0x20AC becomes E2 82 AC.
    static void appendUtf8(std::string* out, unsigned code) {
        if (code < 0x80) {
            out->push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out->push_back(static_cast<char>(0xC0 | (code >> 6)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out->push_back(static_cast<char>(0xE0 | (code >> 12)));
            out->push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out->push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    std::optional<std::string> string() {
        if (!take('"')) {
            fail("expected a string");
            return std::nullopt;
        }
        std::string out;
        while (pos_ < text_.size()) {
            char c = text_[pos_++];
            if (c == '"') {
                return out;
            }
            // The cast matters where char is signed: bytes from 0x80 up, as in UTF-8 text, would
            // otherwise be negative and pass for control characters. They are copied as they
            // stand.
            if (static_cast<unsigned char>(c) < 0x20) {
                fail("a control character in a string");
                return std::nullopt;
            }
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= text_.size()) {
                // A backslash as the very last byte leaves the loop and is reported as an
                // unterminated string.
                break;
            }
            char e = text_[pos_++];
            switch (e) {
                case '"':
                    out.push_back('"');
                    break;
                case '\\':
                    out.push_back('\\');
                    break;
                case '/':
                    out.push_back('/');
                    break;
                case 'b':
                    out.push_back('\b');
                    break;
                case 'f':
                    out.push_back('\f');
                    break;
                case 'n':
                    out.push_back('\n');
                    break;
                case 'r':
                    out.push_back('\r');
                    break;
                case 't':
                    out.push_back('\t');
                    break;
                case 'u': {
                    unsigned code = 0;
                    for (int i = 0; i < 4; ++i) {
                        // The end of the text yields a NUL, which is no hex digit, so a cut-off
                        // escape fails like a wrong one.
                        char h = pos_ < text_.size() ? text_[pos_++] : '\0';
                        int digit = h >= '0' && h <= '9'   ? h - '0'
                                    : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                    : h >= 'A' && h <= 'F' ? h - 'A' + 10
                                                           : -1;
                        if (digit < 0) {
                            fail("a bad \\u escape");
                            return std::nullopt;
                        }
                        // Each digit shifts the earlier ones up by four bits: 0, 0, 4, 1 gives
                        // 0x41, the letter A.
                        code = code * 16 + static_cast<unsigned>(digit);
                    }
                    // No command needs text outside the first plane.
                    appendUtf8(&out, code);
                    break;
                }
                default:
                    fail("a bad escape");
                    return std::nullopt;
            }
        }
        fail("an unterminated string");
        return std::nullopt;
    }

    const std::string& text_;
    std::string* error_;
    size_t pos_ = 0;
};

}  // namespace

std::optional<JsonObject> parseJsonLine(const std::string& line, std::string* error) {
    // Clears a reason left from an earlier line; otherwise fail() would keep that one and the
    // caller would report the wrong error.
    error->clear();
    return Parser(line, error).object();
}

}  // namespace sim

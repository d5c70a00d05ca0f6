/*
 * Parses a JSON text into a Json tree so tests can check orvanta-cli's output by structure. Parse
 * wraps the text in a JsonReader and reads one value by recursive descent. value() dispatches on
 * the first non-blank character and calls string() for keys and strings; afterwards only
 * whitespace may remain. Each Json node fills only the fields of its type and leaves the rest at
 * their defaults. Object members keep document order, so tests can check key order. rows() turns
 * an array of string arrays into plain cells, the shape the grids take.
 */
#pragma once
// Just enough of a JSON reader to check what orvanta-cli prints: objects, arrays, strings (with
// \uXXXX escapes), integers, true/false/null. Throws on anything malformed, so a test also
// proves the document is valid.
#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvanta::testing {

struct Json {
    enum class Type { Null, Bool, Number, String, Array, Object } type = Type::Null;
    bool boolean = false;
    std::int64_t number = 0;
    std::string text;
    std::vector<Json> items;
    std::vector<std::pair<std::string, Json>> members;  // in document order

    // Returns the first member with the key. A missing key throws, so a test fails instead of
    // reading a default.
    const Json& operator[](const std::string& key) const
    {
        for (const auto& [k, v] : members)
            if (k == key) return v;
        throw std::out_of_range("no member " + key);
    }
    const Json& operator[](std::size_t i) const { return items.at(i); }
    // A cell that is not a string contributes its empty text, and a row that is not an array gives
    // an empty row.
    std::vector<std::vector<std::string>> rows() const
    {
        std::vector<std::vector<std::string>> r;
        for (const auto& row : items) {
            r.emplace_back();
            for (const auto& cell : row.items) r.back().push_back(cell.text);
        }
        return r;
    }
};

class JsonReader {
public:
    static Json Parse(const std::string& text)
    {
        JsonReader p(text);
        Json v = p.value();
        p.blanks();
        // Rejects anything but whitespace after the value.
        if (p.pos_ != text.size()) p.fail("text after the document");
        return v;
    }

private:
    // Keeps a reference to the text, so the reader must not outlive it; Parse uses both within one
    // call.
    explicit JsonReader(const std::string& t) : t_(t) {}
    [[noreturn]] void fail(const std::string& why) { throw std::runtime_error("JSON: " + why + " at " + std::to_string(pos_)); }
    void blanks()
    {
        while (pos_ < t_.size() && (t_[pos_] == ' ' || t_[pos_] == '\n' || t_[pos_] == '\t' || t_[pos_] == '\r')) ++pos_;
    }
    char peek()
    {
        blanks();
        if (pos_ >= t_.size()) fail("unexpected end");
        return t_[pos_];
    }
    void expect(char c)
    {
        if (peek() != c) fail(std::string("expected ") + c);
        ++pos_;
    }
    // Does not skip blanks, since peek() in value() already has. A literal running past the end
    // compares unequal and returns false.
    bool word(const char* w)
    {
        std::string s(w);
        if (t_.compare(pos_, s.size(), s) != 0) return false;
        pos_ += s.size();
        return true;
    }
    Json value()
    {
        Json v;
        char c = peek();
        if (c == '{') {
            v.type = Json::Type::Object;
            ++pos_;
            // The comma operator consumes the closing brace, then returns the empty object.
            if (peek() == '}') return ++pos_, v;
            for (;;) {
                std::string k = string();
                expect(':');
                v.members.emplace_back(k, value());
                // After each member a comma continues and anything else must be the closing brace.
                // A trailing comma fails because string() then expects a quote.
                if (peek() == ',') { ++pos_; continue; }
                expect('}');
                return v;
            }
        }
        if (c == '[') {
            v.type = Json::Type::Array;
            ++pos_;
            if (peek() == ']') return ++pos_, v;
            for (;;) {
                v.items.push_back(value());
                if (peek() == ',') { ++pos_; continue; }
                expect(']');
                return v;
            }
        }
        if (c == '"') {
            v.type = Json::Type::String;
            v.text = string();
            return v;
        }
        if (word("true")) { v.type = Json::Type::Bool; v.boolean = true; return v; }
        if (word("false")) { v.type = Json::Type::Bool; return v; }
        if (word("null")) return v;
        // Only an optional minus and digits are read. Fractions or exponents stop the number and
        // then fail as stray text, and values beyond int64 make stoll throw.
        std::size_t start = pos_;
        if (t_[pos_] == '-') ++pos_;
        while (pos_ < t_.size() && t_[pos_] >= '0' && t_[pos_] <= '9') ++pos_;
        if (pos_ == start) fail("unexpected character");
        v.type = Json::Type::Number;
        v.number = std::stoll(t_.substr(start, pos_ - start));
        return v;
    }
    std::string string()
    {
        expect('"');
        std::string s;
        for (;;) {
            if (pos_ >= t_.size()) fail("unterminated string");
            unsigned char c = static_cast<unsigned char>(t_[pos_++]);
            if (c == '"') return s;
            if (c < 0x20) fail("raw control character");
            // Other bytes, including UTF-8 sequences, are copied unchanged.
            if (c != '\\') { s += static_cast<char>(c); continue; }
            if (pos_ >= t_.size()) fail("unterminated escape");
            char e = t_[pos_++];
            switch (e) {
            case '"': s += '"'; break;
            case '\\': s += '\\'; break;
            case '/': s += '/'; break;
            case 'n': s += '\n'; break;
            case 't': s += '\t'; break;
            case 'r': s += '\r'; break;
            case 'b': s += '\b'; break;
            case 'f': s += '\f'; break;
            case 'u': {
                if (pos_ + 4 > t_.size()) fail("short \\u escape");
                unsigned cp = static_cast<unsigned>(std::stoul(t_.substr(pos_, 4), nullptr, 16));
                pos_ += 4;
                if (cp < 0x80) {
                    s += static_cast<char>(cp);
                } else if (cp < 0x800) {
                    s += static_cast<char>(0xC0 | (cp >> 6));
                    s += static_cast<char>(0x80 | (cp & 0x3F));
                } else {
                    s += static_cast<char>(0xE0 | (cp >> 12));
                    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
                    s += static_cast<char>(0x80 | (cp & 0x3F));
                }
                break;
            }
            default: fail("bad escape");
            }
        }
    }
    const std::string& t_;
    std::size_t pos_ = 0;
};

}  // namespace orvanta::testing

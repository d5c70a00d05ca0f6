#include "engine/dbase/expression.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "engine/base/decimal_round.h"
#include "engine/base/engine_error.h"
#include "engine/base/text_codec.h"
#include "engine/base/value.h"
#include "engine/storage/file_source.h"

namespace orvanta::engine::dbase {
namespace {

// Bounds that no real tag comes near (the tag header holds 220 bytes of key expression and 262 of
// FOR clause): a text from a damaged or hostile file cannot make the parser recurse or allocate
// without end.
constexpr std::size_t kMaxText = 1024;
constexpr int kMaxDepth = 64;
constexpr std::size_t kMaxWidth = 4096;
constexpr int kMaxExponent = 400;

// ---- Exact decimal numbers ----

// sign, whole digits (no leading zeros), fraction digits (no trailing zeros); zero is "" / "".
struct Number {
    bool negative = false;
    std::string whole, frac;

    bool zero() const { return whole.empty() && frac.empty(); }
    void normalise()
    {
        whole.erase(0, std::min(whole.find_first_not_of('0'), whole.size()));
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        if (zero()) negative = false;
    }
    std::string text() const
    {
        std::string t = negative ? "-" : "";
        t += whole.empty() ? "0" : whole;
        if (!frac.empty()) t += "." + frac;
        return t;
    }
};

// VAL's reading of a text: leading blanks, a sign, digits, a fraction and (as F fields written
// by some tools hold) an exponent; it stops at the first byte that does not fit; nothing is 0.
Number ParseNumber(std::string_view s)
{
    Number n;
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\0')) ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) n.negative = s[i++] == '-';
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') n.whole += s[i++];
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') n.frac += s[i++];
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E') && !(n.whole.empty() && n.frac.empty())) {
        std::size_t j = i + 1;
        bool minus = false;
        if (j < s.size() && (s[j] == '-' || s[j] == '+')) minus = s[j++] == '-';
        int e = 0;
        bool digits = false;
        while (j < s.size() && s[j] >= '0' && s[j] <= '9') {
            e = std::min(e * 10 + (s[j++] - '0'), kMaxExponent);
            digits = true;
        }
        if (digits) {
            if (minus) {
                std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(e), n.whole.size());
                n.frac = n.whole.substr(n.whole.size() - k) + n.frac;
                n.whole.erase(n.whole.size() - k);
                n.frac.insert(0, static_cast<std::size_t>(e) - k, '0');
            } else {
                std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(e), n.frac.size());
                n.whole += n.frac.substr(0, k);
                n.frac.erase(0, k);
                n.whole.append(static_cast<std::size_t>(e) - k, '0');
            }
        }
    }
    n.normalise();
    return n;
}

// Compares magnitudes.
int CompareMagnitude(const Number& a, const Number& b)
{
    if (a.whole.size() != b.whole.size()) return a.whole.size() < b.whole.size() ? -1 : 1;
    if (int c = a.whole.compare(b.whole)) return c < 0 ? -1 : 1;
    if (int c = a.frac.compare(b.frac)) return c < 0 ? -1 : 1;
    return 0;
}

int CompareNumbers(const Number& a, const Number& b)
{
    if (a.negative != b.negative) return a.negative ? -1 : 1;
    int c = CompareMagnitude(a, b);
    return a.negative ? -c : c;
}

// The digits of `n` with `fracDigits` fraction digits and `wholeDigits` whole digits.
std::string Aligned(const Number& n, std::size_t wholeDigits, std::size_t fracDigits)
{
    return std::string(wholeDigits - n.whole.size(), '0') + n.whole + n.frac + std::string(fracDigits - n.frac.size(), '0');
}

Number Sum(const Number& a, const Number& b, bool subtract)
{
    const bool bNegative = subtract ? !b.negative : b.negative;
    const std::size_t w = std::max(a.whole.size(), b.whole.size()) + 1, f = std::max(a.frac.size(), b.frac.size());
    std::string x = Aligned(a, w, f), y = Aligned(b, w, f);
    Number r;
    if (a.negative == bNegative) {
        int carry = 0;
        for (std::size_t i = x.size(); i-- > 0;) {
            int d = (x[i] - '0') + (y[i] - '0') + carry;
            x[i] = static_cast<char>('0' + d % 10);
            carry = d / 10;
        }
        r.negative = a.negative;
    } else {
        // The larger magnitude less the smaller, with the larger one's sign.
        bool swap = x < y;
        if (swap) std::swap(x, y);
        int borrow = 0;
        for (std::size_t i = x.size(); i-- > 0;) {
            int d = (x[i] - '0') - (y[i] - '0') - borrow;
            borrow = d < 0;
            x[i] = static_cast<char>('0' + (d + 10) % 10);
        }
        r.negative = swap ? bNegative : a.negative;
    }
    r.whole = x.substr(0, w);
    r.frac = x.substr(w);
    r.normalise();
    return r;
}

// `n` rounded half away from zero to `places` fraction digits.
Number Rounded(Number n, std::size_t places)
{
    if (n.frac.size() <= places) return n;
    const std::string digits = RoundDecimalDigits(n.whole, n.frac, places);
    n.whole = digits.substr(0, digits.size() - places);
    n.frac = digits.substr(digits.size() - places);
    n.normalise();
    return n;
}

// STR(n, len, dec): right-aligned in `len` characters; fewer decimals when they do not fit,
// asterisks when the whole part does not.
std::string StrText(const Number& n, int len, int dec)
{
    for (int d = dec; d >= 0; --d) {
        Number r = Rounded(n, static_cast<std::size_t>(d));
        std::string t = (r.negative ? "-" : "") + (r.whole.empty() ? std::string("0") : r.whole);
        if (d > 0) t += "." + r.frac + std::string(static_cast<std::size_t>(d) - r.frac.size(), '0');
        if (t.size() <= static_cast<std::size_t>(len)) return std::string(static_cast<std::size_t>(len) - t.size(), ' ') + t;
    }
    return std::string(static_cast<std::size_t>(len), '*');
}

Number IntegerNumber(std::int64_t v)
{
    Number n;
    n.negative = v < 0;
    n.whole = std::to_string(v < 0 ? -static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v));
    n.normalise();
    return n;
}

// ---- Dates ----

std::string DateDigits(std::int64_t day)
{
    if (day <= 0) return std::string(8, ' ');
    int y, m, d;
    CivilFromDayNumber(day, y, m, d);
    if (y < 1 || y > 9999) return std::string(8, ' ');
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", y, m, d);
    return buf;
}

std::string DateAmerican(std::int64_t day)
{
    std::string s = DateDigits(day);
    if (s[0] == ' ') return "  /  /  ";
    return s.substr(4, 2) + "/" + s.substr(6, 2) + "/" + s.substr(2, 2);
}

// CTOD under SET DATE AMERICAN: month, day and year as three groups of digits; a two-digit year
// is in the 1900s. Anything else is a blank date.
std::int64_t DateFromAmerican(std::string_view s)
{
    int parts[3] = {0, 0, 0};
    std::size_t lengths[3] = {0, 0, 0};
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ') ++i;
    for (int k = 0; k < 3; ++k) {
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && lengths[k] < 4) parts[k] = parts[k] * 10 + (s[i++] - '0'), ++lengths[k];
        if (lengths[k] == 0) return 0;
        if (k < 2) {
            if (i >= s.size() || (s[i] != '/' && s[i] != '-' && s[i] != '.')) return 0;
            ++i;
        }
    }
    int y = parts[2] < 100 && lengths[2] <= 2 ? 1900 + parts[2] : parts[2];
    if (parts[0] < 1 || parts[0] > 12 || parts[1] < 1 || parts[1] > 31 || y < 1) return 0;
    std::int64_t day = DayNumber(y, parts[0], parts[1]);
    int cy, cm, cd;
    CivilFromDayNumber(day, cy, cm, cd);
    return cy == y && cm == parts[0] && cd == parts[1] ? day : 0;
}

// ---- Fields ----

bool Numeric(char t) { return t == 'N' || t == 'F' || t == 'I' || t == '+' || t == 'O'; }

Number FieldNumber(ByteSpan rec, const FieldLayout& f)
{
    const std::uint8_t* p = rec.data() + f.offset;
    switch (f.type) {
    case 'I': case '+': {
        std::uint32_t u = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
        if (u == 0) return {};
        return IntegerNumber(static_cast<std::int32_t>(u ^ 0x80000000u));
    }
    case 'O': {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = (bits << 8) | p[i];
        if (bits == 0) return {};
        // Stored so that the bytes sort (formats/dbase.md §2 [file][impl×2]).
        bits = (bits & 0x8000000000000000ull) ? bits & ~0x8000000000000000ull : ~bits;
        double d;
        std::memcpy(&d, &bits, 8);
        char buf[64];
        auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
        if (r.ec != std::errc()) return {};  // not finite
        return ParseNumber(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
    }
    default:
        return ParseNumber(std::string_view(reinterpret_cast<const char*>(p), f.width));
    }
}

// A D field: its eight digits as a day number; anything else is a blank date.
std::int64_t FieldDay(ByteSpan rec, const FieldLayout& f)
{
    const char* p = reinterpret_cast<const char*>(rec.data() + f.offset);
    if (f.width != 8) return 0;
    for (int i = 0; i < 8; ++i)
        if (p[i] < '0' || p[i] > '9') return 0;
    auto num = [&](int at, int n) {
        int v = 0;
        for (int i = 0; i < n; ++i) v = v * 10 + (p[at + i] - '0');
        return v;
    };
    const int y = num(0, 4), m = num(4, 2), d = num(6, 2);
    if (y == 0 && m == 0 && d == 0) return 0;
    return DayNumber(y, m, d);
}

// ---- The tree ----

enum class Op {
    Literal, Field, RecNo, Deleted,
    Negate, Not, And, Or, Add, Subtract,
    Equal, Exact, NotEqual, Less, Greater, LessEqual, GreaterEqual,
    Upper, Lower, Str, Val, Dtos, Dtoc, Ctod, Substr, Left, Right, Trim, LTrim, AllTrim, Iif, Empty,
};

struct Result {
    ExpressionType type = ExpressionType::Logical;
    std::string text;
    Number number;
    std::int64_t day = 0;
    bool truth = false;
};

std::string RightTrimmed(std::string s)
{
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

std::string LeftTrimmed(const std::string& s) { return s.substr(std::min(s.find_first_not_of(' '), s.size())); }

// Texts compared as under SET EXACT OFF: the left one cut (or padded with blanks) to the length
// of the right one; an empty right-hand text equals everything.
int CompareTexts(const std::string& a, const std::string& b)
{
    std::string left = a.substr(0, b.size());
    left.resize(b.size(), ' ');
    int c = std::memcmp(left.data(), b.data(), b.size());
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

struct Expression::Node {
    Op op = Op::Literal;
    ExpressionType type = ExpressionType::Logical;
    std::size_t width = 0;  // Character: most bytes
    bool fixed = true;      // Character: every value has `width` bytes
    Result literal;
    FieldLayout fieldLayout;
    std::size_t fieldIndex = 0;
    int a = 0, b = 0;  // STR length and decimals; SUBSTR start and length (-1: to the end); LEFT/RIGHT count
    std::vector<std::unique_ptr<Node>> args;

    Result eval(ByteSpan rec, std::uint32_t recno) const;
};

namespace {

using Node = std::unique_ptr<Expression::Node>;

// The node of field `i`; null for a type no expression can use (memos, timestamps).
Node FieldNode(const std::vector<FieldLayout>& fields, std::size_t i)
{
    const FieldLayout& f = fields[i];
    ExpressionType type;
    if (f.type == 'C') type = ExpressionType::Character;
    else if (Numeric(f.type)) type = ExpressionType::Numeric;
    else if (f.type == 'D') type = ExpressionType::Date;
    else if (f.type == 'L') type = ExpressionType::Logical;
    else return nullptr;
    auto n = std::make_unique<Expression::Node>();
    n->op = Op::Field;
    n->type = type;
    n->fieldLayout = f;
    n->fieldIndex = i;
    if (type == ExpressionType::Character) n->width = f.width;
    return n;
}

struct Token {
    enum Kind { End, Number, Text, Name, Keyword, Symbol } kind = End;
    std::string text;  // Keyword: AND OR NOT T F; Symbol: the operator
    std::size_t at = 0;
};

struct FunctionSpec {
    const char* name;
    Op op;
    int minArgs, maxArgs;
};

constexpr FunctionSpec kFunctions[] = {
    {"UPPER", Op::Upper, 1, 1},   {"LOWER", Op::Lower, 1, 1},     {"STR", Op::Str, 1, 3},
    {"VAL", Op::Val, 1, 1},       {"DTOS", Op::Dtos, 1, 1},       {"DTOC", Op::Dtoc, 1, 1},
    {"CTOD", Op::Ctod, 1, 1},     {"SUBSTR", Op::Substr, 2, 3},   {"LEFT", Op::Left, 2, 2},
    {"RIGHT", Op::Right, 2, 2},   {"TRIM", Op::Trim, 1, 1},       {"RTRIM", Op::Trim, 1, 1},
    {"LTRIM", Op::LTrim, 1, 1},   {"ALLTRIM", Op::AllTrim, 1, 1}, {"IIF", Op::Iif, 3, 3},
    {"EMPTY", Op::Empty, 1, 1},   {"RECNO", Op::RecNo, 0, 0},     {"DELETED", Op::Deleted, 0, 0},
};

// dBASE reads a function by its first four letters or more (SUBS is SUBSTR); shorter names only whole.
const FunctionSpec* FindFunction(const std::string& upper)
{
    for (const auto& f : kFunctions) {
        const std::string full = f.name;
        if (upper == full || (upper.size() >= 4 && upper.size() <= full.size() && full.compare(0, upper.size(), upper) == 0))
            return &f;
    }
    return nullptr;
}

std::string Upper(std::string s)
{
    for (auto& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

const char* TypeName(ExpressionType t)
{
    switch (t) {
    case ExpressionType::Character: return "text";
    case ExpressionType::Numeric: return "number";
    case ExpressionType::Date: return "date";
    case ExpressionType::Logical: return "logical value";
    }
    return "?";
}

class Parser {
public:
    Parser(const std::string& text, const std::vector<FieldLayout>& fields, const std::string& codePage,
           const std::string& what, const std::string& context, bool& usesDeleted)
        : s_(text), fields_(fields), codePage_(codePage), what_(what), context_(context), usesDeleted_(usesDeleted)
    {
        if (s_.size() > kMaxText) fail("longer than " + std::to_string(kMaxText) + " characters");
        next();
    }

    Node parse()
    {
        if (tok_.kind == Token::End) fail("it is empty");
        Node n = orExpr();
        if (tok_.kind != Token::End) fail("unexpected '" + s_.substr(tok_.at) + "'");
        return n;
    }

private:
    [[noreturn]] void fail(const std::string& why) const
    {
        throw EngineError::invalid("Unsupported " + what_ + " '" + s_ + "' (" + why + "): " + context_);
    }

    // ---- Tokens ----
    void next()
    {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\r' || s_[pos_] == '\n')) ++pos_;
        tok_ = Token{};
        tok_.at = pos_;
        if (pos_ >= s_.size()) return;
        const char c = s_[pos_];
        auto isDigit = [](char x) { return x >= '0' && x <= '9'; };
        auto isNameStart = [](char x) { return (x >= 'A' && x <= 'Z') || (x >= 'a' && x <= 'z') || x == '_'; };
        if (isDigit(c) || (c == '.' && pos_ + 1 < s_.size() && isDigit(s_[pos_ + 1]))) {
            std::size_t start = pos_;
            while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
            if (pos_ < s_.size() && s_[pos_] == '.') {
                ++pos_;
                while (pos_ < s_.size() && isDigit(s_[pos_])) ++pos_;
            }
            tok_.kind = Token::Number;
            tok_.text = s_.substr(start, pos_ - start);
            return;
        }
        if (c == '"' || c == '\'' || c == '[') {
            const char close = c == '[' ? ']' : c;
            std::size_t end = s_.find(close, pos_ + 1);
            if (end == std::string::npos) fail("a text that does not end");
            tok_.kind = Token::Text;
            tok_.text = s_.substr(pos_ + 1, end - pos_ - 1);
            pos_ = end + 1;
            return;
        }
        if (c == '.') {
            std::size_t end = s_.find('.', pos_ + 1);
            std::string word = end == std::string::npos ? std::string() : Upper(s_.substr(pos_ + 1, end - pos_ - 1));
            if (word == "AND" || word == "OR" || word == "NOT" || word == "T" || word == "F" || word == "Y" || word == "N") {
                tok_.kind = Token::Keyword;
                tok_.text = word == "Y" ? "T" : word == "N" ? "F" : word;
                pos_ = end + 1;
                return;
            }
            fail("unexpected '" + s_.substr(pos_) + "'");
        }
        if (isNameStart(c)) {
            std::size_t start = pos_;
            while (pos_ < s_.size() && (isNameStart(s_[pos_]) || isDigit(s_[pos_]))) ++pos_;
            tok_.kind = Token::Name;
            tok_.text = s_.substr(start, pos_ - start);
            return;
        }
        static const char* kSymbols[] = {"==", "<>", "!=", "<=", ">=", "->", "+", "-", "(", ")", ",", "=", "#", "<", ">", "!"};
        for (const char* sym : kSymbols) {
            const std::size_t n = std::strlen(sym);
            if (s_.compare(pos_, n, sym) == 0) {
                tok_.kind = Token::Symbol;
                tok_.text = sym;
                pos_ += n;
                return;
            }
        }
        fail("unexpected '" + s_.substr(pos_) + "'");
    }
    bool isSymbol(const char* sym) const { return tok_.kind == Token::Symbol && tok_.text == sym; }
    bool isKeyword(const char* word) const { return tok_.kind == Token::Keyword && tok_.text == word; }
    void expect(const char* sym)
    {
        if (!isSymbol(sym))
            fail(tok_.kind == Token::End ? std::string("missing '") + sym + "'" : "unexpected '" + s_.substr(tok_.at) + "'");
        next();
    }

    // ---- Nodes ----
    Node make(Op op, ExpressionType type)
    {
        if (++nodes_ > kMaxText) fail("too many parts");
        auto n = std::make_unique<Expression::Node>();
        n->op = op;
        n->type = type;
        return n;
    }
    void need(const Node& n, ExpressionType t, const std::string& where)
    {
        if (n->type != t) fail(where + " needs a " + TypeName(t) + ", not a " + TypeName(n->type));
    }
    int count(const Node& n, const std::string& where, int least)
    {
        if (n->op != Op::Literal || n->type != ExpressionType::Numeric || !n->literal.number.frac.empty() ||
            n->literal.number.negative || n->literal.number.whole.size() > 3)
            fail(where + " needs a whole number written out");
        int v = n->literal.number.whole.empty() ? 0 : std::stoi(n->literal.number.whole);
        if (v < least) fail(where + " needs a number of at least " + std::to_string(least));
        return v;
    }
    void setWidth(Node& n, std::size_t width, bool fixed)
    {
        if (width > kMaxWidth) fail("a text longer than " + std::to_string(kMaxWidth) + " bytes");
        n->width = width;
        n->fixed = fixed;
    }

    Node orExpr()
    {
        Node left = andExpr();
        while (isKeyword("OR")) {
            next();
            Node right = andExpr();
            left = logical(Op::Or, std::move(left), std::move(right), ".OR.");
        }
        return left;
    }
    Node andExpr()
    {
        Node left = notExpr();
        while (isKeyword("AND")) {
            next();
            Node right = notExpr();
            left = logical(Op::And, std::move(left), std::move(right), ".AND.");
        }
        return left;
    }
    Node logical(Op op, Node left, Node right, const char* name)
    {
        need(left, ExpressionType::Logical, name);
        need(right, ExpressionType::Logical, name);
        Node n = make(op, ExpressionType::Logical);
        n->args.push_back(std::move(left));
        n->args.push_back(std::move(right));
        return n;
    }
    Node notExpr()
    {
        if (isKeyword("NOT") || isSymbol("!")) {
            next();
            Deeper d(*this);
            Node operand = notExpr();
            need(operand, ExpressionType::Logical, ".NOT.");
            Node n = make(Op::Not, ExpressionType::Logical);
            n->args.push_back(std::move(operand));
            return n;
        }
        return comparison();
    }
    Node comparison()
    {
        Node left = sum();
        static const std::pair<const char*, Op> kOps[] = {{"=", Op::Equal},     {"==", Op::Exact},   {"<>", Op::NotEqual},
                                                          {"#", Op::NotEqual},  {"!=", Op::NotEqual}, {"<", Op::Less},
                                                          {">", Op::Greater},   {"<=", Op::LessEqual}, {">=", Op::GreaterEqual}};
        for (const auto& [sym, op] : kOps) {
            if (!isSymbol(sym)) continue;
            next();
            Node right = sum();
            if (left->type != right->type)
                fail(std::string("'") + sym + "' compares a " + TypeName(left->type) + " with a " + TypeName(right->type));
            if (left->type == ExpressionType::Logical && op != Op::Equal && op != Op::Exact && op != Op::NotEqual)
                fail(std::string("'") + sym + "' cannot order logical values");
            Node n = make(op, ExpressionType::Logical);
            n->args.push_back(std::move(left));
            n->args.push_back(std::move(right));
            return n;
        }
        return left;
    }
    Node sum()
    {
        Node left = unary();
        while (isSymbol("+") || isSymbol("-")) {
            const bool plus = isSymbol("+");
            next();
            Node right = unary();
            const ExpressionType l = left->type, r = right->type;
            ExpressionType type;
            if (l == ExpressionType::Character && r == ExpressionType::Character) type = l;
            else if (l == ExpressionType::Numeric && r == ExpressionType::Numeric) type = l;
            else if (l == ExpressionType::Date && r == ExpressionType::Numeric) type = l;
            else if (plus && l == ExpressionType::Numeric && r == ExpressionType::Date) type = r;
            else if (!plus && l == ExpressionType::Date && r == ExpressionType::Date) type = ExpressionType::Numeric;
            else
                fail(std::string("'") + (plus ? "+" : "-") + "' cannot take a " + TypeName(l) + " and a " + TypeName(r));
            Node n = make(plus ? Op::Add : Op::Subtract, type);
            if (type == ExpressionType::Character) setWidth(n, left->width + right->width, left->fixed && right->fixed);
            n->args.push_back(std::move(left));
            n->args.push_back(std::move(right));
            left = std::move(n);
        }
        return left;
    }
    Node unary()
    {
        if (isSymbol("-") || isSymbol("+")) {
            const bool minus = isSymbol("-");
            next();
            Deeper d(*this);
            Node operand = unary();
            need(operand, ExpressionType::Numeric, minus ? "'-'" : "'+'");
            if (!minus) return operand;
            if (operand->op == Op::Literal) {  // a negative number written out
                operand->literal.number.negative = !operand->literal.number.negative;
                operand->literal.number.normalise();
                return operand;
            }
            Node n = make(Op::Negate, ExpressionType::Numeric);
            n->args.push_back(std::move(operand));
            return n;
        }
        return primary();
    }
    Node primary()
    {
        Deeper d(*this);
        if (tok_.kind == Token::Number) {
            Node n = make(Op::Literal, ExpressionType::Numeric);
            n->literal.type = ExpressionType::Numeric;
            n->literal.number = ParseNumber(tok_.text);
            next();
            return n;
        }
        if (tok_.kind == Token::Text) {
            Node n = make(Op::Literal, ExpressionType::Character);
            n->literal.type = ExpressionType::Character;
            Bytes b;
            try {
                b = FromUtf8(tok_.text, codePage_);
            } catch (const EngineError&) {
                fail("the text \"" + tok_.text + "\" has a character the table's code page lacks");
            }
            n->literal.text.assign(b.begin(), b.end());
            setWidth(n, n->literal.text.size(), true);
            next();
            return n;
        }
        if (isKeyword("T") || isKeyword("F")) {
            Node n = make(Op::Literal, ExpressionType::Logical);
            n->literal.type = ExpressionType::Logical;
            n->literal.truth = isKeyword("T");
            next();
            return n;
        }
        if (isSymbol("(")) {
            next();
            Node n = orExpr();
            expect(")");
            return n;
        }
        if (tok_.kind != Token::Name) {
            if (tok_.kind == Token::End) fail("it ends early");
            fail("unexpected '" + s_.substr(tok_.at) + "'");
        }
        const std::string name = tok_.text;
        next();
        if (isSymbol("->")) fail("references through another table (" + name + "->) are not supported");
        if (isSymbol("(")) return call(name);
        return field(name);
    }
    Node field(const std::string& name)
    {
        for (std::size_t i = 0; i < fields_.size(); ++i) {
            if (!EqualsIgnoreAsciiCase(fields_[i].name, name)) continue;
            Node n = FieldNode(fields_, i);
            if (!n) fail("field " + fields_[i].name + " of type '" + std::string(1, fields_[i].type) +
                         "' cannot be used in an expression");
            ++nodes_;
            return n;
        }
        fail("unknown field " + name);
    }
    Node call(const std::string& name)
    {
        const FunctionSpec* fn = FindFunction(Upper(name));
        if (!fn) fail("function " + Upper(name) + " is not supported");
        next();  // '('
        std::vector<Node> args;
        if (!isSymbol(")")) {
            for (;;) {
                args.push_back(orExpr());
                if (!isSymbol(",")) break;
                next();
            }
        }
        expect(")");
        const std::string where = fn->name;
        if (static_cast<int>(args.size()) < fn->minArgs || static_cast<int>(args.size()) > fn->maxArgs)
            fail(where + " takes " +
                 (fn->minArgs == fn->maxArgs ? std::to_string(fn->minArgs)
                                             : std::to_string(fn->minArgs) + " to " + std::to_string(fn->maxArgs)) +
                 " argument(s), not " + std::to_string(args.size()));
        auto text = ExpressionType::Character;
        Node n;
        switch (fn->op) {
        case Op::RecNo:
        case Op::Deleted:
            if (fn->op == Op::Deleted) usesDeleted_ = true;
            return make(fn->op, fn->op == Op::RecNo ? ExpressionType::Numeric : ExpressionType::Logical);
        case Op::Upper: case Op::Lower: case Op::Trim: case Op::LTrim: case Op::AllTrim:
            need(args[0], text, where);
            n = make(fn->op, text);
            setWidth(n, args[0]->width, args[0]->fixed && (fn->op == Op::Upper || fn->op == Op::Lower));
            break;
        case Op::Str: {
            need(args[0], ExpressionType::Numeric, where);
            n = make(Op::Str, text);
            n->a = args.size() > 1 ? count(args[1], "the length of STR", 1) : 10;
            n->b = args.size() > 2 ? count(args[2], "the decimals of STR", 0) : 0;
            setWidth(n, static_cast<std::size_t>(n->a), true);
            args.resize(1);
            break;
        }
        case Op::Val:
            need(args[0], text, where);
            n = make(Op::Val, ExpressionType::Numeric);
            break;
        case Op::Dtos: case Op::Dtoc:
            need(args[0], ExpressionType::Date, where);
            n = make(fn->op, text);
            setWidth(n, 8, true);
            break;
        case Op::Ctod:
            need(args[0], text, where);
            n = make(Op::Ctod, ExpressionType::Date);
            break;
        case Op::Substr: {
            need(args[0], text, where);
            n = make(Op::Substr, text);
            n->a = count(args[1], "the start of SUBSTR", 1);
            n->b = args.size() > 2 ? count(args[2], "the length of SUBSTR", 0) : -1;
            const std::size_t w = args[0]->width, start = static_cast<std::size_t>(n->a);
            const std::size_t rest = start > w ? 0 : w - start + 1;
            const std::size_t len = n->b < 0 ? rest : std::min(rest, static_cast<std::size_t>(n->b));
            setWidth(n, len, args[0]->fixed || len == 0);
            args.resize(1);
            break;
        }
        case Op::Left: case Op::Right: {
            need(args[0], text, where);
            n = make(fn->op, text);
            n->a = count(args[1], "the length of " + where, 0);
            const std::size_t len = std::min(args[0]->width, static_cast<std::size_t>(n->a));
            setWidth(n, len, args[0]->fixed || len == 0);
            args.resize(1);
            break;
        }
        case Op::Iif: {
            need(args[0], ExpressionType::Logical, where);
            if (args[1]->type != args[2]->type)
                fail("IIF gives a " + std::string(TypeName(args[1]->type)) + " or a " + TypeName(args[2]->type));
            n = make(Op::Iif, args[1]->type);
            if (n->type == text)
                setWidth(n, std::max(args[1]->width, args[2]->width),
                         args[1]->fixed && args[2]->fixed && args[1]->width == args[2]->width);
            break;
        }
        case Op::Empty:
            n = make(Op::Empty, ExpressionType::Logical);
            break;
        default:
            fail("function " + where + " is not supported");
        }
        n->args = std::move(args);
        return n;
    }

    struct Deeper {
        Parser& p;
        explicit Deeper(Parser& parser) : p(parser)
        {
            if (++p.depth_ > kMaxDepth) p.fail("nested more than " + std::to_string(kMaxDepth) + " deep");
        }
        ~Deeper() { --p.depth_; }
    };

    const std::string& s_;
    const std::vector<FieldLayout>& fields_;
    const std::string& codePage_;
    const std::string& what_;
    const std::string& context_;
    bool& usesDeleted_;
    std::size_t pos_ = 0;
    Token tok_;
    int depth_ = 0;
    std::size_t nodes_ = 0;
};

bool Truth(std::uint8_t c) { return c == 'T' || c == 't' || c == 'Y' || c == 'y'; }

}  // namespace

Result Expression::Node::eval(ByteSpan rec, std::uint32_t recno) const
{
    Result v;
    v.type = type;
    auto arg = [&](std::size_t i) { return args[i]->eval(rec, recno); };
    switch (op) {
    case Op::Literal: return literal;
    case Op::Field: {
        const FieldLayout& f = fieldLayout;
        if (rec.size() < std::size_t(f.offset) + f.width) return v;  // a short record: blank
        switch (type) {
        case ExpressionType::Character: v.text.assign(reinterpret_cast<const char*>(rec.data() + f.offset), f.width); break;
        case ExpressionType::Numeric: v.number = FieldNumber(rec, f); break;
        case ExpressionType::Date: v.day = FieldDay(rec, f); break;
        case ExpressionType::Logical: v.truth = Truth(rec[f.offset]); break;
        }
        return v;
    }
    case Op::RecNo: v.number = IntegerNumber(recno); return v;
    case Op::Deleted: v.truth = !rec.empty() && rec[0] == '*'; return v;
    case Op::Negate:
        v.number = arg(0).number;
        v.number.negative = !v.number.negative;
        v.number.normalise();
        return v;
    case Op::Not: v.truth = !arg(0).truth; return v;
    case Op::And: v.truth = arg(0).truth && arg(1).truth; return v;
    case Op::Or: v.truth = arg(0).truth || arg(1).truth; return v;
    case Op::Add: case Op::Subtract: {
        Result x = arg(0), y = arg(1);
        const bool minus = op == Op::Subtract;
        if (type == ExpressionType::Character) {
            if (!minus) v.text = x.text + y.text;
            else {
                // dBASE's '-' on texts: the left text's trailing blanks go to the end.
                std::string kept = RightTrimmed(x.text);
                v.text = kept + y.text + std::string(x.text.size() - kept.size(), ' ');
            }
        } else if (x.type == ExpressionType::Numeric && y.type == ExpressionType::Numeric) {
            v.number = Sum(x.number, y.number, minus);
        } else if (x.type == ExpressionType::Date && y.type == ExpressionType::Date) {
            v.number = IntegerNumber((x.day && y.day) ? x.day - y.day : 0);
        } else {
            // A date moved by a number of days (its whole part); a blank date stays blank.
            const Result& date = x.type == ExpressionType::Date ? x : y;
            const Result& days = x.type == ExpressionType::Date ? y : x;
            std::int64_t n = 0;
            if (days.number.whole.size() <= 7) n = days.number.whole.empty() ? 0 : std::stoll(days.number.whole);
            else n = 10000000;
            if (days.number.negative) n = -n;
            if (minus) n = -n;
            const std::int64_t moved = date.day + n;
            v.day = date.day == 0 || moved <= 0 || moved > 3652059 ? 0 : moved;
        }
        return v;
    }
    case Op::Equal: case Op::Exact: case Op::NotEqual: case Op::Less: case Op::Greater: case Op::LessEqual:
    case Op::GreaterEqual: {
        Result x = arg(0), y = arg(1);
        int c = 0;
        switch (x.type) {
        case ExpressionType::Character:
            c = op == Op::Exact ? (RightTrimmed(x.text) == RightTrimmed(y.text) ? 0 : 1) : CompareTexts(x.text, y.text);
            break;
        case ExpressionType::Numeric: c = CompareNumbers(x.number, y.number); break;
        case ExpressionType::Date: c = x.day < y.day ? -1 : x.day > y.day ? 1 : 0; break;
        case ExpressionType::Logical: c = x.truth == y.truth ? 0 : 1; break;
        }
        switch (op) {
        case Op::Equal: case Op::Exact: v.truth = c == 0; break;
        case Op::NotEqual: v.truth = c != 0; break;
        case Op::Less: v.truth = c < 0; break;
        case Op::Greater: v.truth = c > 0; break;
        case Op::LessEqual: v.truth = c <= 0; break;
        default: v.truth = c >= 0; break;
        }
        return v;
    }
    case Op::Upper: case Op::Lower: {
        v.text = arg(0).text;
        for (auto& c : v.text) {
            if (op == Op::Upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            if (op == Op::Lower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return v;
    }
    case Op::Str: v.text = StrText(arg(0).number, a, b); return v;
    case Op::Val: v.number = ParseNumber(arg(0).text); return v;
    case Op::Dtos: v.text = DateDigits(arg(0).day); return v;
    case Op::Dtoc: v.text = DateAmerican(arg(0).day); return v;
    case Op::Ctod: v.day = DateFromAmerican(arg(0).text); return v;
    case Op::Substr: {
        const std::string s = arg(0).text;
        const std::size_t start = static_cast<std::size_t>(a) - 1;
        if (start < s.size()) v.text = s.substr(start, b < 0 ? std::string::npos : static_cast<std::size_t>(b));
        return v;
    }
    case Op::Left: v.text = arg(0).text.substr(0, static_cast<std::size_t>(a)); return v;
    case Op::Right: {
        const std::string s = arg(0).text;
        v.text = s.substr(s.size() - std::min(s.size(), static_cast<std::size_t>(a)));
        return v;
    }
    case Op::Trim: v.text = RightTrimmed(arg(0).text); return v;
    case Op::LTrim: v.text = LeftTrimmed(arg(0).text); return v;
    case Op::AllTrim: v.text = LeftTrimmed(RightTrimmed(arg(0).text)); return v;
    case Op::Iif: return arg(0).truth ? arg(1) : arg(2);
    case Op::Empty: {
        Result x = arg(0);
        switch (x.type) {
        case ExpressionType::Character: v.truth = x.text.find_first_not_of(' ') == std::string::npos; break;
        case ExpressionType::Numeric: v.truth = x.number.zero(); break;
        case ExpressionType::Date: v.truth = x.day == 0; break;
        case ExpressionType::Logical: v.truth = !x.truth; break;
        }
        return v;
    }
    }
    return v;
}

Expression::Expression(const std::string& text, const std::vector<FieldLayout>& fields, const std::string& codePage,
                       const std::string& what, const std::string& context)
{
    root_ = Parser(text, fields, codePage, what, context, usesDeleted_).parse();
}

Expression::Expression(const std::vector<FieldLayout>& fields, std::size_t field) : root_(FieldNode(fields, field))
{
    if (!root_) throw EngineError::invalid("Field " + fields[field].name + " cannot be used in an expression");
}

Expression::~Expression() = default;
Expression::Expression(Expression&&) noexcept = default;
Expression& Expression::operator=(Expression&&) noexcept = default;

ExpressionType Expression::type() const { return root_->type; }
std::size_t Expression::width() const { return root_->width; }
bool Expression::fixedWidth() const { return root_->fixed; }
bool Expression::usesDeleted() const { return usesDeleted_; }

std::optional<std::size_t> Expression::field() const
{
    if (root_->op != Op::Field) return std::nullopt;
    return root_->fieldIndex;
}

ExpressionValue Expression::evaluate(ByteSpan record, std::uint32_t recno) const
{
    Result v = root_->eval(record, recno);
    ExpressionValue out;
    out.type = root_->type;
    switch (out.type) {
    case ExpressionType::Character: out.text = std::move(v.text); break;
    case ExpressionType::Numeric: out.text = v.number.text(); break;
    case ExpressionType::Date: out.day = v.day; break;
    case ExpressionType::Logical: out.truth = v.truth; break;
    }
    return out;
}

}  // namespace orvanta::engine::dbase

/*
 * Turns program text into a Program in two stages. The whole text is first cut into a token list
 * closed by an end token; a recursive-descent parser then walks that list with a single cursor,
 * looking at most one token past the current one and never stepping back. Types, literals,
 * bracketed elements and skipped elements call each other recursively and share one depth counter.
 * Literal values are checked against their declared type while they are read, so a returned
 * Program holds no literal whose element count differs from its shape. Faults found in the text
 * are thrown as ParseError with a line, and no partial result is returned.
 */
#include "Platform/CoreML/Runtime/MILParser.hpp"

#include "Platform/CoreML/Runtime/HalfPrecision.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <vector>

namespace platform::coreml::runtime {

// Spells a type for messages. Unknown dimensions print as "?", so sizes 1 and unknown give "[1,
// ?]" after the element type, and a type without dimensions prints "[]". Lists, tuples and dicts
// are abbreviated, without their element types.
std::string ValueType::text() const
{
    switch (kind) {
    case Kind::tensor: {
        std::string t = "tensor<" + std::string(name(dataType)) + ", [";
        for (std::size_t i = 0; i < dims.size(); ++i) {
            if (i > 0) t += ", ";
            t += dims[i] ? std::to_string(*dims[i]) : "?";
        }
        return t + "]>";
    }
    // The elements are tested first because a state type built elsewhere may have none; those
    // produced by the parser have exactly one.
    case Kind::state: return "state<" + (elements.empty() ? std::string() : elements[0].text()) + ">";
    case Kind::list: return "list<...>";
    case Kind::tuple: return "tuple<...>";
    case Kind::dict: return "dict<...>";
    }
    return "?";
}

namespace {

// Limit on simultaneously open DepthGuards. It bounds the call stack, since the nesting of the
// text decides how deep the parser recurses.
constexpr int kMaxDepth = 64;
// 2^40 elements. Keeping products at or below this also keeps the multiplication in knownCount()
// from overflowing 64 bits.
constexpr std::int64_t kMaxLiteralElements = std::int64_t{1} << 40;

enum class TokenKind { identifier, number, string, punct, arrow, end };

// For a string token, text holds the contents with quotes removed and escapes resolved; for the
// others it is the spelling in the source. The line is the one on which the token starts.
struct Token {
    TokenKind kind = TokenKind::end;
    std::string text;
    int line = 1;
};

bool isIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
// '@' may appear inside an identifier but cannot begin one.
bool isIdentChar(char c) { return isIdentStart(c) || (c >= '0' && c <= '9') || c == '@'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::vector<Token> tokenize(std::string_view s)
{
    std::vector<Token> tokens;
    int line = 1;
    std::size_t i = 0;
    const std::size_t n = s.size();
    // Captures line by reference, so the message carries the line reached when it is called, not
    // the line where scanning began.
    auto fail = [&](const std::string& message) { throw ParseError(line, message); };
    while (i < n) {
        const char c = s[i];
        if (c == '\n') {
            ++line;
            ++i;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
            ++i;
            continue;
        }
        if (c == '/' && i + 1 < n && s[i + 1] == '/') {
            while (i < n && s[i] != '\n') ++i;
            continue;
        }
        Token token;
        token.line = line;
        // Tested before numbers because '-' also begins a negative number; "->" must become one
        // token.
        if (c == '-' && i + 1 < n && s[i + 1] == '>') {
            token.kind = TokenKind::arrow;
            token.text = "->";
            i += 2;
        } else if (isIdentStart(c)) {
            const std::size_t start = i;
            while (i < n && isIdentChar(s[i])) ++i;
            token.kind = TokenKind::identifier;
            token.text = std::string(s.substr(start, i - start));
        } else if (isDigit(c) || ((c == '-' || c == '+' || c == '.') && i + 1 < n &&
                                  (isDigit(s[i + 1]) || s[i + 1] == '.' || s[i + 1] == 'i' || s[i + 1] == 'n'))) {
            // A sign belongs to the number token, including "-inf" and "-nan". Unsigned "inf" and
            // "nan" begin with a letter, so the branch above has already made them identifiers;
            // scalarElement() accepts both forms.
            const std::size_t start = i;
            if (s[i] == '-' || s[i] == '+') ++i;
            if (i + 2 < n + 0 && s.substr(i, 3) == "inf") {
                i += 3;
            } else if (s.substr(i, 3) == "nan") {
                i += 3;
            } else if (i + 1 < n && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
                // In hexadecimal 'e' is a digit, so the exponent is marked by 'p' and its digits
                // are decimal: "0x1.8p1" is 1.5 times 2, which is 3.
                i += 2;
                while (i < n && (isHexDigit(s[i]) || s[i] == '.')) ++i;
                if (i < n && (s[i] == 'p' || s[i] == 'P')) {
                    ++i;
                    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
                    while (i < n && isDigit(s[i])) ++i;
                }
            } else {
                while (i < n && (isDigit(s[i]) || s[i] == '.')) ++i;
                if (i < n && (s[i] == 'e' || s[i] == 'E')) {
                    ++i;
                    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
                    while (i < n && isDigit(s[i])) ++i;
                }
            }
            token.kind = TokenKind::number;
            // The scan is loose and leaves validation to parseNumber(): "1.2.3" becomes one token
            // here and is refused there.
            token.text = std::string(s.substr(start, i - start));
        } else if (c == '"') {
            ++i;
            std::string text;
            bool closed = false;
            while (i < n) {
                const char d = s[i];
                if (d == '"') {
                    closed = true;
                    ++i;
                    break;
                }
                // Strings may span lines; counting here keeps the line numbers of later tokens
                // right, while token.line still names the opening line.
                if (d == '\n') ++line;
                if (d == '\\') {
                    // A backslash as the last character has nothing to escape; leaving the loop
                    // with closed still false reports the string as unterminated.
                    if (i + 1 >= n) break;
                    const char e = s[i + 1];
                    switch (e) {
                    case 'n': text += '\n'; break;
                    case 't': text += '\t'; break;
                    case 'r': text += '\r'; break;
                    default: text += e; break;
                    }
                    i += 2;
                    continue;
                }
                text += d;
                ++i;
            }
            // Uses the line of the opening quote; by now line may have run on to the end of the
            // text.
            if (!closed) throw ParseError(token.line, "unterminated string");
            token.kind = TokenKind::string;
            token.text = std::move(text);
        } else if (std::string_view("()[]{}<>,=;?:*").find(c) != std::string_view::npos) {
            token.kind = TokenKind::punct;
            token.text = std::string(1, c);
            ++i;
        } else {
            fail(std::string("unexpected character '") + c + "'");
        }
        tokens.push_back(std::move(token));
    }
    // The closing end token guarantees that the list is never empty, which peek() and next() rely
    // on to stay in bounds.
    Token end;
    end.kind = TokenKind::end;
    end.line = line;
    tokens.push_back(end);
    return tokens;
}

// Converts the spelling of a number token, returning nullopt when it is malformed. The sign is
// removed first because std::from_chars does not accept a leading '+', and because "inf" and "nan"
// are then compared without it.
std::optional<double> parseNumber(const std::string& text)
{
    std::string_view v = text;
    bool negative = false;
    if (!v.empty() && (v[0] == '-' || v[0] == '+')) {
        negative = v[0] == '-';
        v.remove_prefix(1);
    }
    double value = 0;
    if (v == "inf") {
        value = std::numeric_limits<double>::infinity();
    } else if (v == "nan") {
        value = std::numeric_limits<double>::quiet_NaN();
    } else if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        // std::from_chars expects hexadecimal digits without the "0x" prefix. Requiring the
        // returned pointer to reach the end rejects trailing characters.
        v.remove_prefix(2);
        const auto r = std::from_chars(v.data(), v.data() + v.size(), value, std::chars_format::hex);
        if (r.ec != std::errc() || r.ptr != v.data() + v.size()) return std::nullopt;
    } else {
        if (v.empty()) return std::nullopt;
        const auto r = std::from_chars(v.data(), v.data() + v.size(), value, std::chars_format::general);
        if (r.ec == std::errc::result_out_of_range) {
            value = std::numeric_limits<double>::infinity();
        } else if (r.ec != std::errc() || r.ptr != v.data() + v.size()) {
            return std::nullopt;
        }
    }
    return negative ? -value : value;
}

class Parser {
public:
    // Tokenizing happens in the constructor, so an unreadable character or unterminated string
    // anywhere in the text is reported before any grammar error.
    explicit Parser(std::string_view text) : tokens_(tokenize(text)) {}

    Program program()
    {
        Program p;
        expectIdent("program");
        expect("(");
        if (peek().kind != TokenKind::number) fail("program version expected");
        // The version is kept as spelled, not converted, so "1.0" stays "1.0".
        p.version = next().text;
        expect(")");
        if (isPunct("[")) skipAttributes();
        expect("{");
        while (!isPunct("}")) {
            // At the end of the text this call fails on the missing "func", so an unclosed program
            // cannot loop forever.
            p.functions.push_back(function());
        }
        expect("}");
        if (peek().kind != TokenKind::end) fail("text after the end of the program");
        if (p.functions.empty()) fail("program has no function");
        return p;
    }

private:
    const Token& peek(std::size_t ahead = 0) const
    {
        // Looking beyond the last token yields the end token, so callers can look ahead without
        // checking how many tokens remain.
        const std::size_t k = std::min(pos_ + ahead, tokens_.size() - 1);
        return tokens_[k];
    }
    const Token& next()
    {
        const Token& t = tokens_[pos_];
        // The cursor stops on the end token instead of passing it. The returned reference stays
        // valid after the step because the token list is not changed during parsing.
        if (pos_ + 1 < tokens_.size()) ++pos_;
        return t;
    }
    [[noreturn]] void fail(const std::string& message) const { throw ParseError(peek().line, message); }
    bool isPunct(std::string_view p, std::size_t ahead = 0) const
    {
        // The kind is compared as well as the text, so a string literal containing "(" is not
        // mistaken for a bracket.
        const Token& t = peek(ahead);
        return (t.kind == TokenKind::punct || t.kind == TokenKind::arrow) && t.text == p;
    }
    bool isIdent(std::string_view word) const { return peek().kind == TokenKind::identifier && peek().text == word; }
    void expect(std::string_view p)
    {
        if (!isPunct(p)) {
            // A missing terminator belongs to the line that lacks it.
            const int line = p == ";" && pos_ > 0 ? tokens_[pos_ - 1].line : peek().line;
            throw ParseError(line, "expected '" + std::string(p) + "' but found " + describe(peek()));
        }
        next();
    }
    void expectIdent(std::string_view word)
    {
        if (!isIdent(word)) fail("expected '" + std::string(word) + "' but found " + describe(peek()));
        next();
    }
    std::string identifier(const char* what)
    {
        if (peek().kind != TokenKind::identifier) fail(std::string("expected ") + what + " but found " + describe(peek()));
        return next().text;
    }
    static std::string describe(const Token& t)
    {
        switch (t.kind) {
        case TokenKind::end: return "the end of the text";
        case TokenKind::string: return "a string";
        default: return "'" + t.text + "'";
        }
    }

    // Holds one nesting level for the lifetime of a scope. Functions that can recurse through
    // nested input create one first, so the limit counts types, values and elements together.
    struct DepthGuard {
        explicit DepthGuard(Parser& p) : parser(p)
        {
            if (++parser.depth_ > kMaxDepth) parser.fail("nesting too deep");
        }
        ~DepthGuard() { --parser.depth_; }
        Parser& parser;
    };

    // Reads an attribute list and drops it. The values still pass through value(), so a malformed
    // one is an error even though nothing is kept.
    void skipAttributes()
    {
        expect("[");
        if (!isPunct("]")) {
            do {
                identifier("an attribute name");
                expect("=");
                (void)value();
            } while (accept(","));
        }
        expect("]");
    }

    // Consumes the token only when it matches. The lists loop on accept(","), so after a comma
    // another entry is required and a trailing comma is an error.
    bool accept(std::string_view p)
    {
        if (!isPunct(p)) return false;
        next();
        return true;
    }

    // Reads "func name<opset>(type name, ...)", optional attributes, a body of operations, then
    // "-> (names);". Outputs are kept as bare names; whether an operation defines them is not
    // checked here.
    Function function()
    {
        Function f;
        f.line = peek().line;
        expectIdent("func");
        f.name = identifier("a function name");
        expect("<");
        f.opset = identifier("an opset name");
        expect(">");
        expect("(");
        if (!isPunct(")")) {
            do {
                NamedType param;
                param.type = type();
                param.name = identifier("a parameter name");
                f.parameters.push_back(std::move(param));
            } while (accept(","));
        }
        expect(")");
        if (isPunct("[")) skipAttributes();
        expect("{");
        while (!isPunct("}")) {
            if (peek().kind == TokenKind::end) fail("unterminated function body");
            f.operations.push_back(operation());
        }
        expect("}");
        expect("->");
        expect("(");
        if (!isPunct(")")) {
            do {
                f.outputs.push_back(identifier("an output name"));
            } while (accept(","));
        }
        expect(")");
        expect(";");
        return f;
    }

    NamedType result()
    {
        NamedType r;
        r.type = type();
        r.name = identifier("a result name");
        return r;
    }

    Operation operation()
    {
        Operation op;
        op.line = peek().line;
        // Results begin with "(" or with a type, and a type is followed by "<" or a result name.
        // An identifier directly followed by "(" can therefore only be an operation that assigns
        // nothing.
        const bool callWithoutResults = peek().kind == TokenKind::identifier && isPunct("(", 1);
        if (!callWithoutResults) {
            if (accept("(")) {
                do {
                    op.results.push_back(result());
                } while (accept(","));
                expect(")");
            } else {
                do {
                    op.results.push_back(result());
                } while (accept(","));
            }
            expect("=");
        }
        op.line = peek().line;
        op.type = identifier("an operation name");
        expect("(");
        if (!isPunct(")")) {
            do {
                op.arguments.push_back(argument());
            } while (accept(","));
        }
        expect(")");
        if (accept("[")) {
            if (!isPunct("]")) {
                do {
                    std::string key = identifier("an attribute name");
                    expect("=");
                    op.attributes.emplace_back(std::move(key), value());
                } while (accept(","));
            }
            expect("]");
        }
        // Checked before the ";" so that an operation with a body gets a message naming the cause
        // instead of a plain "expected ';'".
        if (isPunct("{") || isPunct("(")) {
            throw ParseError(peek().line, "nested blocks are not supported (operation '" + op.type + "')");
        }
        expect(";");
        return op;
    }

    Argument argument()
    {
        Argument a;
        a.name = identifier("an argument name");
        expect("=");
        if (accept("(")) {
            // Records the parentheses themselves, so "(a)" and "a" stay distinguishable though
            // both have one binding, and "()" is a tuple with none.
            a.isTuple = true;
            if (!isPunct(")")) {
                do {
                    a.bindings.push_back(binding());
                } while (accept(","));
            }
            expect(")");
        } else {
            a.bindings.push_back(binding());
        }
        return a;
    }

    // Tells a typed literal from a variable without consuming anything. The next token decides:
    // "tensor<" or "fp16(" starts a value, while a variable that happens to be called "tensor" or
    // "fp16" is followed by "," or ")".
    bool startsValue() const
    {
        const Token& t = peek();
        if (t.kind != TokenKind::identifier) return false;
        if (isPunct("<", 1)) return t.text == "tensor" || t.text == "state" || t.text == "list" || t.text == "tuple" || t.text == "dict";
        return isPunct("(", 1) && dataTypeNamed(t.text).has_value();
    }

    Binding binding()
    {
        Binding b;
        if (startsValue()) {
            b.literal = value();
        } else {
            b.variable = identifier("a variable or value");
        }
        return b;
    }

    // Reads a type and consumes exactly its tokens. The tensor branch and the plain element type
    // at the end leave kind at its default; a plain element type also has no dimensions, so it
    // counts as one element.
    ValueType type()
    {
        DepthGuard guard(*this);
        ValueType t;
        const std::string word = identifier("a type");
        if (word == "tensor") {
            expect("<");
            const std::string dtype = identifier("an element type");
            const auto dt = dataTypeNamed(dtype);
            if (!dt) fail("unknown element type '" + dtype + "'");
            t.dataType = *dt;
            expect(",");
            expect("[");
            if (!isPunct("]")) {
                do {
                    if (accept("?")) {
                        t.dims.emplace_back(std::nullopt);
                    } else if (peek().kind == TokenKind::identifier) {
                        // The symbol's name is not kept: a named dimension and "?" both become an
                        // unknown size.
                        next(); // symbolic dimension
                        t.dims.emplace_back(std::nullopt);
                    } else {
                        t.dims.emplace_back(dimension());
                    }
                } while (accept(","));
            }
            expect("]");
            expect(">");
            return t;
        }
        if (word == "state") {
            t.kind = ValueType::Kind::state;
            expect("<");
            t.elements.push_back(type());
            expect(">");
            if (!t.elements[0].isTensor()) fail("a state must hold a tensor");
            // Copies the inner tensor's element type and dimensions onto the state, so they can be
            // read without descending into elements.
            t.dataType = t.elements[0].dataType;
            t.dims = t.elements[0].dims;
            return t;
        }
        if (word == "list") {
            t.kind = ValueType::Kind::list;
            expect("<");
            t.elements.push_back(type());
            expect(",");
            if (!accept("?")) {
                // The length of a list is checked for form and then dropped; only the element type
                // is kept.
                if (peek().kind == TokenKind::identifier) next();
                else (void)dimension();
            }
            expect(">");
            return t;
        }
        if (word == "tuple" || word == "dict") {
            t.kind = word == "tuple" ? ValueType::Kind::tuple : ValueType::Kind::dict;
            expect("<");
            do {
                t.elements.push_back(type());
            } while (accept(","));
            expect(">");
            // The loop above reads at least one type, and a tuple may have any number from there
            // on, but a dict needs exactly two.
            if (t.kind == ValueType::Kind::dict && t.elements.size() != 2) fail("a dict type has a key and a value type");
            return t;
        }
        const auto dt = dataTypeNamed(word);
        if (!dt) fail("unknown type '" + word + "'");
        t.dataType = *dt;
        return t;
    }

    std::int64_t dimension()
    {
        if (peek().kind != TokenKind::number) fail("expected a dimension but found " + describe(peek()));
        const auto v = parseNumber(next().text);
        // The bound of 9.0e15 lies below 2^53, so each whole number up to it is exact in a double
        // and converts without loss. The floor test refuses 2.5 and also NaN, which is unequal to
        // itself; infinity fails the bound.
        if (!v || *v < 0 || *v > 9.0e15 || std::floor(*v) != *v) throw ParseError(peek().line, "invalid dimension");
        return static_cast<std::int64_t>(*v);
    }

    // Reads "type(contents)". Tensor contents are either a BLOBFILE reference or inline elements;
    // for other kinds the contents are skipped and only the type is kept.
    Literal value()
    {
        DepthGuard guard(*this);
        Literal lit;
        lit.type = type();
        expect("(");
        if (lit.type.kind != ValueType::Kind::tensor) {
            lit.kind = Literal::Kind::composite;
            if (!isPunct(")")) skipElement();
            expect(")");
            return lit;
        }
        if (isIdent("BLOBFILE")) {
            next();
            lit.kind = Literal::Kind::blobFile;
            expect("(");
            expectIdent("path");
            expect("=");
            // Path and offset are themselves typed literals, so this recurses; each must hold
            // exactly one element.
            const Literal path = value();
            if (path.type.dataType != DataType::string || path.strings.size() != 1) fail("BLOBFILE path must be a string");
            expect(",");
            expectIdent("offset");
            expect("=");
            const Literal offset = value();
            if (!isInteger(offset.type.dataType) || offset.numbers.size() != 1 || offset.numbers[0] < 0) {
                fail("BLOBFILE offset must be a non-negative integer");
            }
            expect(")");
            expect(")");
            lit.blobPath = path.strings[0];
            lit.blobOffset = static_cast<std::uint64_t>(offset.numbers[0]);
            // There are no inline elements to count here, so the type alone says how much data the
            // reference covers; an unknown dimension would leave that open.
            if (!knownCount(lit.type)) fail("a BLOBFILE value needs a fully known shape");
            return lit;
        }
        // Remembered before the elements are read, since they may run over many lines and a wrong
        // count should point to where they begin.
        const int line = peek().line;
        elements(lit, 0);
        expect(")");
        if (const auto count = knownCount(lit.type)) {
            // Strings and numbers are collected in separate lists. A value of shape [2, 3] with
            // five numbers fails here with 5 found and 6 expected.
            const std::size_t got = lit.type.dataType == DataType::string ? lit.strings.size() : lit.numbers.size();
            if (static_cast<std::int64_t>(got) != *count) {
                throw ParseError(line, "value of type " + lit.type.text() + " has " + std::to_string(got) + " elements, expected " +
                                           std::to_string(*count));
            }
        } else {
            fail("a value needs a fully known shape");
        }
        return lit;
    }

    // Product of the dimensions: 1 for none, 0 when a size is zero. Returns nullopt for an unknown
    // size and also for more than 2^40 elements.
    static std::optional<std::int64_t> knownCount(const ValueType& t)
    {
        std::int64_t n = 1;
        for (const auto& d : t.dims) {
            if (!d) return std::nullopt;
            // Divides instead of multiplying so the test cannot overflow, and skips zero to avoid
            // dividing by it. For [2^20, 2^20, 2], n reaches 2^40 after two sizes; then 2^40 >
            // 2^39 ends the count.
            if (*d != 0 && n > kMaxLiteralElements / *d) return std::nullopt;
            n *= *d;
        }
        return n;
    }

    // Appends elements in reading order, so [[1, 2], [3, 4]] is stored flat as 1, 2, 3, 4. The
    // level only limits how deep brackets may go; value() compares the total count afterwards.
    void elements(Literal& lit, std::size_t level)
    {
        DepthGuard guard(*this);
        if (accept("[")) {
            if (level >= lit.type.dims.size()) fail("more brackets than the type has dimensions");
            if (!isPunct("]")) {
                do {
                    elements(lit, level + 1);
                } while (accept(","));
            }
            expect("]");
            return;
        }
        scalarElement(lit);
    }

    void scalarElement(Literal& lit)
    {
        const Token& t = peek();
        const DataType dt = lit.type.dataType;
        if (dt == DataType::string) {
            if (t.kind != TokenKind::string) fail("expected a string but found " + describe(t));
            lit.strings.push_back(next().text);
            return;
        }
        if (dt == DataType::boolean) {
            if (t.kind == TokenKind::identifier && (t.text == "true" || t.text == "false")) {
                lit.numbers.push_back(next().text == "true" ? 1.0 : 0.0);
                return;
            }
            // Compares spelling, not value: "0" and "1" are accepted for a boolean, "1.0" is not.
            if (t.kind == TokenKind::number && (t.text == "0" || t.text == "1")) {
                lit.numbers.push_back(next().text == "1" ? 1.0 : 0.0);
                return;
            }
            fail("expected true or false but found " + describe(t));
        }
        std::optional<double> v;
        if (t.kind == TokenKind::number || (t.kind == TokenKind::identifier && (t.text == "inf" || t.text == "nan"))) {
            v = parseNumber(t.text);
        }
        if (!v) fail("expected a number but found " + describe(t));
        next();
        double x = *v;
        if (isFloat(dt)) {
            // Stores the value the element type can hold, not the decimal as written: 0.1 as fp32
            // becomes about 0.1000000015. Only fp64 keeps the parsed double.
            if (dt == DataType::fp16) x = roundToHalf(static_cast<float>(x));
            else if (dt != DataType::fp64) x = static_cast<float>(x);
        } else {
            // "3.0" is accepted as an integer and "2.5" is not. Infinity equals its own floor and
            // passes this test, so the range test below has to stop it.
            if (std::isnan(x) || std::floor(x) != x) fail("expected an integer of type " + std::string(name(dt)));
            if (x < static_cast<double>(minValue(dt)) || x > static_cast<double>(maxValue(dt))) {
                fail("integer out of range of type " + std::string(name(dt)));
            }
        }
        lit.numbers.push_back(x);
    }

    // Skips one element of a tuple or dict literal.
    void skipElement()
    {
        DepthGuard guard(*this);
        // Typed elements go through value() and get its full checks; only the untyped forms below
        // are merely stepped over.
        if (startsValue()) {
            (void)value();
            return;
        }
        if (accept("[")) {
            if (!isPunct("]")) {
                do skipElement();
                while (accept(","));
            }
            expect("]");
            return;
        }
        if (accept("(")) {
            if (!isPunct(")")) {
                do skipElement();
                while (accept(","));
            }
            expect(")");
            return;
        }
        if (accept("{")) {
            if (!isPunct("}")) {
                do skipElement();
                while (accept(","));
            }
            expect("}");
            return;
        }
        const Token& t = peek();
        // One bare token is one element. The end token is not among these kinds, so text that
        // breaks off inside a literal fails instead of looping.
        if (t.kind == TokenKind::number || t.kind == TokenKind::string || t.kind == TokenKind::identifier) {
            next();
            return;
        }
        fail("unexpected " + describe(t) + " in a value");
    }

    // Filled once by the constructor and not changed afterwards; pos_ stays a valid index into it,
    // and depth_ is the number of DepthGuards alive.
    std::vector<Token> tokens_;
    std::size_t pos_ = 0;
    int depth_ = 0;
};

} // namespace

Program parseProgram(std::string_view text)
{
    // Without this the mark's first byte would be refused by the tokenizer as an unexpected
    // character.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3); // UTF-8 byte order mark
    Parser parser(text);
    return parser.program();
}

} // namespace platform::coreml::runtime

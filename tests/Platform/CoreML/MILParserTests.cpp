/*
 * Feeds small MIL programs, written as inline text, to `parseProgram` and checks the resulting
 * tree of functions, parameters, operations, arguments and literals. The valid inputs cover the
 * 1.0 and 1.3 spellings, blob file references, state parameters, comments and fp16 rounding. The
 * malformed ones must end in a `ParseError` that carries a line and a message. Most checks reach
 * operations, arguments and attributes by position, so reordering statements or attributes in a
 * program text means updating the indices in its test.
 */
#include "Platform/CoreML/Runtime/MILParser.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace platform::coreml::runtime {
namespace {

// The same program in both spellings.
const char* kProgram10 = R"(program(1.0)
[buildInfo = dict<tensor<string, []>, tensor<string, []>>({{"coremlc-component-MIL", "3402.3.2"}, {"coremlc-version", "3402.4.1"}})]
{
    func main<ios17>(tensor<fp16, [1, ?]> ids, tensor<fp32, [1, 4]> x) [FlexibleShapeInformation = tuple<tuple<tensor<string, []>, dict<tensor<string, []>, tensor<int32, [?]>>>>((("DefaultShapes", {{"ids", [1, 1]}})))] {
            tensor<int32, []> ax = const()[name = tensor<string, []>("ax"), val = tensor<int32, []>(-1)];
            tensor<fp32, []> big = const()[name = tensor<string, []>("big"), val = tensor<fp32, []>(-0x1.388p+13)];
            tensor<string, []> pt = const()[name = tensor<string, []>("pt"), val = tensor<string, []>("va\"lid")];
            tensor<fp32, [2, 2]> m = const()[name = tensor<string, []>("m"), val = tensor<fp32, [2, 2]>([[0x1p+0, inf], [-inf, 1.5e-1]])];
            tensor<fp32, [1, 2]> a_0, tensor<fp32, [1, 2]> a_1 = split(axis = ax, num_splits = tensor<int32, []>(2), x = x)[name = tensor<string, []>("s")];
            tensor<fp32, [1, 4]> y = concat(axis = ax, interleave = tensor<bool, []>(false), values = (a_1, a_0))[name = tensor<string, []>("c")];
        } -> (y);
}
)";

// Differs from the 1.0 text in two ways: scalars are written `int32` or `string` instead of
// `tensor<int32, []>`, and the two results of `split` stand in parentheses. Keep the statements on
// the same lines in both texts, because one loop checks both against the same indices and the same
// line number.
const char* kProgram13 = R"(program(1.3)
[buildInfo = dict<string, string>({{"coremlc-component-MIL", "3510.2.1"}, {"coremlc-version", "3505.4.1"}})]
{
    func main<ios18>(tensor<fp16, [1, ?]> ids, tensor<fp32, [1, 4]> x) [FlexibleShapeInformation = tuple<tuple<string, dict<string, tensor<int32, [?]>>>>((("DefaultShapes", {{"ids", [1, 1]}})))] {
            int32 ax = const()[name = string("ax"), val = int32(-1)];
            fp32 big = const()[name = string("big"), val = fp32(-0x1.388p+13)];
            string pt = const()[name = string("pt"), val = string("va\"lid")];
            tensor<fp32, [2, 2]> m = const()[name = string("m"), val = tensor<fp32, [2, 2]>([[0x1p+0, inf], [-inf, 1.5e-1]])];
            (tensor<fp32, [1, 2]> a_0, tensor<fp32, [1, 2]> a_1) = split(axis = ax, num_splits = int32(2), x = x)[name = string("s")];
            tensor<fp32, [1, 4]> y = concat(axis = ax, interleave = bool(false), values = (a_1, a_0))[name = string("c")];
        } -> (y);
}
)";

TEST(MILParserTest, BothSpellingsGiveTheSameProgram)
{
    for (const char* text : {kProgram10, kProgram13}) {
        // The first 12 characters are exactly `program(1.0)` or `program(1.3)`, so a failure shows
        // which spelling caused it.
        SCOPED_TRACE(std::string(text).substr(0, 12));
        const Program p = parseProgram(text);
        ASSERT_EQ(p.functions.size(), 1u);
        const Function& f = p.functions[0];
        EXPECT_EQ(f.name, "main");
        ASSERT_EQ(f.parameters.size(), 2u);
        EXPECT_EQ(f.parameters[0].name, "ids");
        EXPECT_EQ(f.parameters[0].type.dataType, DataType::fp16);
        ASSERT_EQ(f.parameters[0].type.dims.size(), 2u);
        EXPECT_EQ(f.parameters[0].type.dims[0], 1);
        // The `?` in `[1, ?]` is a dimension without a value, while the fixed 1 before it holds a
        // number.
        EXPECT_FALSE(f.parameters[0].type.dims[1].has_value());
        ASSERT_EQ(f.operations.size(), 6u);

        // Attributes keep their source order: index 0 is `name` and index 1 is `val`. The same
        // holds for the three constants checked next.
        const Literal& ax = f.operations[0].attributes[1].second;
        EXPECT_EQ(ax.type.dataType, DataType::int32);
        // A scalar has no dimensions in either spelling, so `int32` and `tensor<int32, []>` yield
        // the same type.
        EXPECT_TRUE(ax.type.dims.empty());
        EXPECT_EQ(ax.numbers, std::vector<double>{-1});
        // The hex float is exact: 0x1.388 is 1.220703125, and times 2^13 that gives 10000, so
        // plain equality works.
        EXPECT_EQ(f.operations[1].attributes[1].second.numbers, std::vector<double>{-10000});
        // The program is a raw string, so the parser really sees the backslash and has to remove
        // it. The expected value is an ordinary literal holding just `va"lid`.
        EXPECT_EQ(f.operations[2].attributes[1].second.strings, std::vector<std::string>{"va\"lid"});
        // Nested lists are flattened row by row: `[[1, inf], [-inf, 0.15]]` becomes four numbers
        // in that order.
        const auto& m = f.operations[3].attributes[1].second.numbers;
        ASSERT_EQ(m.size(), 4u);
        EXPECT_EQ(m[0], 1.0);
        EXPECT_TRUE(std::isinf(m[1]) && m[1] > 0);
        EXPECT_TRUE(std::isinf(m[2]) && m[2] < 0);
        // 0.15 has no exact binary form, so it is compared at float precision, whereas the hex and
        // infinite values are compared exactly.
        EXPECT_FLOAT_EQ(static_cast<float>(m[3]), 0.15f);

        const Operation& split = f.operations[4];
        EXPECT_EQ(split.type, "split");
        ASSERT_EQ(split.results.size(), 2u);
        EXPECT_EQ(split.results[1].name, "a_1");
        EXPECT_EQ(split.line, 9);
        const Operation& concat = f.operations[5];
        ASSERT_EQ(concat.arguments.size(), 3u);
        EXPECT_TRUE(concat.arguments[2].isTuple);
        ASSERT_EQ(concat.arguments[2].bindings.size(), 2u);
        // The text passes `(a_1, a_0)`, the reverse of the order in which `split` defines them, so
        // this fails if bindings are sorted or reordered by definition.
        EXPECT_EQ(concat.arguments[2].bindings[0].variable, "a_1");
        ASSERT_TRUE(concat.arguments[1].bindings[0].literal.has_value());
        EXPECT_EQ(concat.arguments[1].bindings[0].literal->type.dataType, DataType::boolean);
        EXPECT_EQ(f.outputs, std::vector<std::string>{"y"});
    }
}

// Covers statement forms that the shared program lacks: weights referenced by path and offset, a
// `state<...>` parameter, a call that assigns nothing, and a call with no attribute list.
TEST(MILParserTest, ReadsBlobFilesStatementsWithoutResultsAndStates)
{
    const Program p = parseProgram(R"(program(1.3)
{
    func main<CoreML8>(state<tensor<fp16, [2, 3]>> k_cache, tensor<fp16, [2, 3]> x) {
            tensor<fp16, [2, 3]> w = constexpr_blockwise_shift_scale(data = tensor<int4, [2, 3]>(BLOBFILE(path = string("@model_path/weights/weight.bin"), offset = uint64(64))), scale = tensor<fp16, [2, 1]>(BLOBFILE(path = string("@model_path/weights/weight.bin"), offset = uint64(192))))[name = string("w")];
            write_state(data = x, input = k_cache)[name = string("u")];
            tensor<fp16, [2, 3]> kc = read_state(input = k_cache);
        } -> (kc);
}
)");
    const Function& f = p.functions[0];
    EXPECT_EQ(f.opset, "CoreML8");
    EXPECT_EQ(f.parameters[0].type.kind, ValueType::Kind::state);
    // The state wrapper appears only in `kind`; the element type is that of the tensor inside it.
    EXPECT_EQ(f.parameters[0].type.dataType, DataType::fp16);
    const auto& data = f.operations[0].arguments[0].bindings[0].literal;
    ASSERT_TRUE(data.has_value());
    EXPECT_EQ(data->kind, Literal::Kind::blobFile);
    // The literal's type comes from the enclosing `tensor<int4, [2, 3]>(...)`, while path and
    // offset come from the `BLOBFILE` inside it.
    EXPECT_EQ(data->type.dataType, DataType::int4);
    EXPECT_EQ(data->blobPath, "@model_path/weights/weight.bin");
    EXPECT_EQ(data->blobOffset, 64u);
    EXPECT_EQ(f.operations[0].arguments[1].bindings[0].literal->blobOffset, 192u);
    EXPECT_TRUE(f.operations[1].results.empty());
    EXPECT_EQ(f.operations[1].type, "write_state");
    EXPECT_TRUE(f.operations[2].attributes.empty());
}

TEST(MILParserTest, FaultsNameTheirLine)
{
    struct Case {
        std::string text;
        int line;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"program(1.0)\n{\n  func main<ios16>(tensor<fp32, [1]> x) {\n    tensor<fp32, [1]> y = relu(x = x)\n  } -> (y);\n}", 4,
         "expected ';'"},
        {"program(1.0)\n{\n func main<ios16>(tensor<fp99, [1]> x) {\n } -> (x);\n}", 3, "unknown element type 'fp99'"},
        {"program(1.3)\n{\n func main<ios18>() {\n  tensor<int32, [2]> c = const()[val = tensor<int32, [2]>([1, 2, 3])];\n } -> (c);\n}",
         4, "has 3 elements, expected 2"},
        {"program(1.3)\n{\n func main<ios18>() {\n  int8 c = const()[val = int8(300)];\n } -> (c);\n}", 4, "out of range"},
        {"program(1.3)\n{\n func main<ios18>() {\n  int32 c = const()[val = int32(1.5)];\n } -> (c);\n}", 4, "expected an integer"},
        {"program(1.3)\n{\n func main<ios18>(bool c) {\n  tensor<fp32, [1]> y = cond(pred = c)[name = string(\"x\")] {\n  } -> (y);\n}", 4,
         "nested blocks are not supported"},
        {"program(1.3)\n{\n func main<ios18>() {\n  string s = const()[val = string(\"open)];\n } -> (s);\n}", 4, "unterminated string"},
        {"program(1.3)\n{\n}", 3, "program has no function"},
        {"program(1.0)\n{\n func main<ios16>() {\n } -> ();\n}\ntrailing", 6, "text after the end"},
        {"program(1.0)\n[info = tuple<int32>(" + std::string(200, '(') + "1" + std::string(200, ')') + ")]\n{\n}", 2,
         "nesting too deep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            (void)parseProgram(c.text);
            // Reached only if parsing succeeds. An exception of another type is not caught here
            // and fails the test through GoogleTest.
            ADD_FAILURE() << "no error";
        } catch (const ParseError& e) {
            EXPECT_EQ(e.line(), c.line);
            // Only a fragment has to match, so the parser may add context around it.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

TEST(MILParserTest, Fp16LiteralsAreRoundedAndCommentsSkipped)
{
    // One comment takes a whole line between the header and the brace, the other follows a
    // statement, so both positions are skipped.
    const Program p = parseProgram(R"(program(1.3)
// hand-written
{
    func main<ios18>() {
            fp16 e = const()[name = string("e"), val = fp16(1e-12)];   // underflows to zero in fp16
            fp16 t = const()[name = string("t"), val = fp16(0.1)];
        } -> (e, t);
}
)");
    // The smallest positive fp16 value is 2^-24, about 6e-8, so 1e-12 rounds to zero.
    EXPECT_EQ(p.functions[0].operations[0].attributes[1].second.numbers[0], 0.0);
    // The nearest fp16 to 0.1 is 1638/16384, which is exactly 0.0999755859375. Getting 0.1 back
    // would mean the literal was never rounded to its declared type.
    EXPECT_EQ(p.functions[0].operations[1].attributes[1].second.numbers[0], 0.0999755859375);
}

} // namespace
} // namespace platform::coreml::runtime

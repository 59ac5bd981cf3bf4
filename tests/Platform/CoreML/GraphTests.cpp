#include "Platform/CoreML/Runtime/Graph.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace platform::coreml::testing {
namespace {

using runtime::Graph;
using runtime::Node;
using runtime::OpKind;

Node node(OpKind kind, std::vector<int> inputs, int output)
{
    Node n;
    n.kind = kind;
    for (const int slot : inputs) n.inputs.push_back({"x", {slot}, {""}, false});
    n.outputs = {output};
    n.outputTypes.resize(1);
    n.outputNames = {std::to_string(output)};
    return n;
}

std::vector<int> readers(const Graph& graph, int slot)
{
    const auto r = graph.readers(slot);
    return {r.begin(), r.end()};
}

// p = matmul(a, b); z = mul(p, c); the product takes in the multiplication, then the graph is
// compacted: who makes and who reads each slot follows every step.
TEST(GraphTest, ProducersAndReadersFollowTheRewrites)
{
    Graph graph;
    const int a = graph.addSlot({}, false), b = graph.addSlot({}, false), c = graph.addSlot({}, true);
    const int p = graph.addSlot({}, false), z = graph.addSlot({}, false), w = graph.addSlot({}, false);
    graph.append(node(OpKind::matmul, {a, b}, p));
    graph.append(node(OpKind::mul, {p, c}, z));
    graph.append(node(OpKind::exp, {z}, w));
    graph.addOutput({"w", {}, std::nullopt}, w);
    EXPECT_EQ(graph.producer(p), 0);
    EXPECT_EQ(readers(graph, p), std::vector<int>{1});
    EXPECT_EQ(graph.uses(w), 1);
    EXPECT_TRUE(graph.isOutput(w));

    graph.addInput(0, {"scale", {c}, {""}, false});
    graph.takeResult(0, 1);
    EXPECT_TRUE(graph.removed(1));
    EXPECT_EQ(graph.producer(z), 0);
    EXPECT_EQ(graph.producer(p), -1);
    EXPECT_TRUE(readers(graph, p).empty());
    EXPECT_EQ(readers(graph, c), std::vector<int>{0});
    EXPECT_EQ(readers(graph, z), std::vector<int>{2});

    graph.compact();
    ASSERT_EQ(graph.nodeCount(), 2u);
    EXPECT_EQ(graph.producer(w), 1);
    EXPECT_EQ(readers(graph, z), std::vector<int>{1});
    graph.replace(1, node(OpKind::exp, {a}, w));
    EXPECT_TRUE(readers(graph, z).empty());
    EXPECT_EQ(readers(graph, a), (std::vector<int>{0, 1}));
    graph.remove(1);
    EXPECT_EQ(graph.producer(w), -1);
    EXPECT_EQ(readers(graph, a), std::vector<int>{0});
}

} // namespace
} // namespace platform::coreml::testing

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

// One value read several times by several nodes (a program input read along a chain): reads of
// removed and replaced nodes are dropped once each, and a replaced node's new reads keep their
// place after the other nodes' reads, between rewrites asked or not.
TEST(GraphTest, ReadersOfAValueReadManyTimesFollowRemovalsAndReplacements)
{
    Graph graph;
    const int x = graph.addSlot({}, false);
    std::vector<int> results;
    for (int k = 0; k < 4; ++k) {
        results.push_back(graph.addSlot({}, false));
        graph.append(node(OpKind::add, {x, x}, results.back()));
    }
    graph.remove(1);
    graph.replace(0, node(OpKind::add, {x, x, x}, results[0]));
    EXPECT_EQ(readers(graph, x), (std::vector<int>{2, 2, 3, 3, 0, 0, 0}));
    EXPECT_EQ(graph.uses(x), 7);
    graph.replace(3, node(OpKind::exp, {results[2]}, results[3]));
    graph.replace(0, node(OpKind::add, {x, results[2]}, results[0]));
    graph.addInput(2, {"y", {x}, {""}, false});
    EXPECT_EQ(readers(graph, x), (std::vector<int>{2, 2, 0, 2}));
    EXPECT_EQ(readers(graph, results[2]), (std::vector<int>{3, 0}));
}

} // namespace
} // namespace platform::coreml::testing

#include "CoreMLTestSupport.hpp"
#include "Platform/CoreML/Runtime/OpenBlas.hpp"
#include "Platform/CoreML/Runtime/TestHooks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cblas.h>

namespace platform::coreml::runtime {
namespace {

// Products call OpenBLAS inside the runtime's own loops: once loaded it must not start threads
// of its own, and its products go to the library loaded.
TEST(OpenBlasTest, LoadsSingleThreadedAndMultiplies)
{
    openblas::useSingleThreaded();
    EXPECT_EQ(openblas_get_num_threads(), 1);
    const float a[] = {1, 2, 3, 4};
    const float b[] = {5, 6, 7, 8};
    float c[4] = {};
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, 2, 2, 2, 1.0f, a, 2, b, 2, 0.0f, c, 2);
    EXPECT_FLOAT_EQ(c[0], 19);
    EXPECT_FLOAT_EQ(c[1], 22);
    EXPECT_FLOAT_EQ(c[2], 43);
    EXPECT_FLOAT_EQ(c[3], 50);
}

// The host, or a library it uses, may set OpenBLAS's thread count between two predictions: the
// products still run it on one thread each (with its own threads as well, an encoder ran eight
// times slower on eight cores).
TEST(OpenBlasTest, ProductsRunSingleThreadedWhateverTheHostSetsBetweenPredictions)
{
    static std::atomic<int> products{0};
    static std::atomic<int> mostThreads{0};
    const auto model =
        testing::compile(testing::program13("tensor<fp32, [96, 96]> x, tensor<fp32, [96, 96]> y",
                                            "            tensor<fp32, [96, 96]> z = matmul(x = x, y = y)[name = string(\"z\")];", "z"));
    testhooks::setProductProbe([] {
        products.fetch_add(1);
        const int threads = openblas_get_num_threads();
        int seen = mostThreads.load();
        while (threads > seen && !mostThreads.compare_exchange_weak(seen, threads)) {}
    });
    for (const int hostThreads : {0, 8}) {
        if (hostThreads != 0) openblas_set_num_threads(hostThreads);
        // Other inputs each time, so that the product runs again rather than being reused.
        const auto seed = static_cast<unsigned>(hostThreads);
        (void)model->run({{"x", testing::f32({96, 96}, testing::randomValues(96 * 96, seed))},
                          {"y", testing::f32({96, 96}, testing::randomValues(96 * 96, seed + 1))}},
                         nullptr);
    }
    testhooks::setProductProbe(nullptr);
    EXPECT_GT(products.load(), 1);
    EXPECT_EQ(mostThreads.load(), 1);
}

} // namespace
} // namespace platform::coreml::runtime

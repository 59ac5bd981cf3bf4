#include "Platform/CoreML/Runtime/OpenBlas.hpp"

#include <gtest/gtest.h>

#include <cblas.h>

namespace platform::coreml::runtime {
namespace {

// Products call OpenBLAS inside the runtime's own loops: once loaded it must not start threads
// of its own, and its products go to the library loaded.
TEST(OpenBlasTest, LoadsSingleThreadedAndMultiplies)
{
    openblas::load();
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

} // namespace
} // namespace platform::coreml::runtime

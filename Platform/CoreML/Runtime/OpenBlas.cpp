#include "Platform/CoreML/Runtime/OpenBlas.hpp"

#include "Platform/CoreML/Runtime/RuntimeError.hpp"
#include "Platform/Foundation/SharedLibraries.hpp"

#include <cblas.h>

// X(result, name, (parameters), (arguments)) for each function used, as the header declares it.
// clang-format off
#define VELMORA_OPENBLAS_FUNCTIONS(X) \
    X(void, cblas_sgemm, (OPENBLAS_CONST enum CBLAS_ORDER Order, OPENBLAS_CONST enum CBLAS_TRANSPOSE TransA, \
                          OPENBLAS_CONST enum CBLAS_TRANSPOSE TransB, OPENBLAS_CONST blasint M, OPENBLAS_CONST blasint N, \
                          OPENBLAS_CONST blasint K, OPENBLAS_CONST float alpha, OPENBLAS_CONST float* A, OPENBLAS_CONST blasint lda, \
                          OPENBLAS_CONST float* B, OPENBLAS_CONST blasint ldb, OPENBLAS_CONST float beta, float* C, \
                          OPENBLAS_CONST blasint ldc), \
      (Order, TransA, TransB, M, N, K, alpha, A, lda, B, ldb, beta, C, ldc)) \
    X(void, openblas_set_num_threads, (int num_threads), (num_threads)) \
    X(int, openblas_get_num_threads, (void), ())
// clang-format on

namespace {

constexpr const char* kLibrary = "libopenblas.so.0";

struct EntryPoints {
    VELMORA_OPENBLAS_FUNCTIONS(VELMORA_ENTRY_POINT_MEMBER)
};

EntryPoints load()
{
    try {
        static const platform::SharedLibraries libraries({kLibrary});
        EntryPoints entryPoints;
        VELMORA_OPENBLAS_FUNCTIONS(VELMORA_ENTRY_POINT_LOOKUP)
        // Products run one OpenBLAS call per block on the runtime's threads: with OpenBLAS's own
        // threads as well, the two pools took the cores from each other at every hand-over (an
        // encoder pass has hundreds).
        entryPoints.openblas_set_num_threads(1);
        // The threads it started as it loaded spin for work for a few tenths of a second; its own
        // shutdown (what it does before a fork) stops them. Builds without threads lack it.
        if (const auto shutdown = reinterpret_cast<int (*)()>(libraries.optionalSymbol("blas_thread_shutdown_"))) {
            (void)shutdown();
        }
        return entryPoints;
    } catch (const platform::SharedLibraryError& e) {
        throw platform::coreml::runtime::RuntimeError::io(kLibrary, e.what());
    }
}

// A failed load is not kept: the next model tries again.
const EntryPoints& loadedEntryPoints()
{
    static const EntryPoints loaded = load();
    return loaded;
}

} // namespace

void platform::coreml::runtime::openblas::useSingleThreaded()
{
    const EntryPoints& blas = loadedEntryPoints();
    // A read of one OpenBLAS variable; a prediction that finds it changed sets it back. With
    // more threads each product's OpenBLAS threads and the runtime's took the cores from each
    // other (an encoder window eight times slower on eight cores).
    if (blas.openblas_get_num_threads() != 1) blas.openblas_set_num_threads(1);
}

extern "C" {
VELMORA_OPENBLAS_FUNCTIONS(VELMORA_ENTRY_POINT_FORWARD)
}

#include "Platform/CoreML/Runtime/OpenBlas.hpp"

#include "Platform/CoreML/Runtime/RuntimeError.hpp"
#include "Platform/Foundation/SharedLibraries.hpp"

#include <cblas.h>

namespace platform::coreml::runtime::openblas {
namespace {

constexpr const char* kLibrary = "libopenblas.so.0";

struct EntryPoints {
    decltype(&::cblas_sgemm) sgemm = nullptr;
    decltype(&::openblas_set_num_threads) setThreadCount = nullptr;
};

EntryPoints open()
{
    try {
        static const SharedLibraries library({kLibrary});
        EntryPoints entryPoints;
        entryPoints.sgemm = reinterpret_cast<decltype(entryPoints.sgemm)>(library.symbol("cblas_sgemm"));
        entryPoints.setThreadCount = reinterpret_cast<decltype(entryPoints.setThreadCount)>(library.symbol("openblas_set_num_threads"));
        // Products run one OpenBLAS call per block on the runtime's threads: with OpenBLAS's own
        // threads as well, the two pools took the cores from each other at every hand-over (an
        // encoder pass has hundreds).
        entryPoints.setThreadCount(1);
        // The threads it started as it loaded spin for work for a few tenths of a second; its own
        // shutdown (what it does before a fork) stops them. Builds without threads lack it.
        if (const auto shutdown = reinterpret_cast<int (*)()>(library.optionalSymbol("blas_thread_shutdown_"))) {
            (void)shutdown();
        }
        return entryPoints;
    } catch (const SharedLibraryError& e) {
        throw RuntimeError::io(kLibrary, e.what());
    }
}

// A failed load is not kept: the next model tries again.
const EntryPoints& entryPoints()
{
    static const EntryPoints loaded = open();
    return loaded;
}

} // namespace

void load() { (void)entryPoints(); }

} // namespace platform::coreml::runtime::openblas

extern "C" {

void cblas_sgemm(OPENBLAS_CONST enum CBLAS_ORDER Order, OPENBLAS_CONST enum CBLAS_TRANSPOSE TransA,
                 OPENBLAS_CONST enum CBLAS_TRANSPOSE TransB, OPENBLAS_CONST blasint M, OPENBLAS_CONST blasint N, OPENBLAS_CONST blasint K,
                 OPENBLAS_CONST float alpha, OPENBLAS_CONST float* A, OPENBLAS_CONST blasint lda, OPENBLAS_CONST float* B,
                 OPENBLAS_CONST blasint ldb, OPENBLAS_CONST float beta, float* C, OPENBLAS_CONST blasint ldc)
{
    platform::coreml::runtime::openblas::entryPoints().sgemm(Order, TransA, TransB, M, N, K, alpha, A, lda, B, ldb, beta, C, ldc);
}

void openblas_set_num_threads(int num_threads) { platform::coreml::runtime::openblas::entryPoints().setThreadCount(num_threads); }

} // extern "C"

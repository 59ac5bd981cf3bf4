#pragma once

#include <cblas.h>

// OpenBLAS on `threads` threads for an sgemm reference while it lives, then back as it found it.
// The count is read through the runtime's forwarder, which loads OpenBLAS first: what is put back
// is the runtime's one thread, not the count OpenBLAS started with before the runtime set it.
class OpenBlasThreads {
public:
    explicit OpenBlasThreads(int threads) : previous_(openblas_get_num_threads()) { openblas_set_num_threads(threads); }
    ~OpenBlasThreads() { openblas_set_num_threads(previous_); }
    OpenBlasThreads(const OpenBlasThreads&) = delete;
    OpenBlasThreads& operator=(const OpenBlasThreads&) = delete;

private:
    int previous_;
};

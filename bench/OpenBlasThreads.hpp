#pragma once

#include <cblas.h>

// OpenBLAS on `threads` threads for an sgemm reference while it lives, then back as it was: the
// runtime sets it to one thread once, for the products it runs inside its own loops.
class OpenBlasThreads {
public:
    explicit OpenBlasThreads(int threads) : previous_(openblas_get_num_threads()) { openblas_set_num_threads(threads); }
    ~OpenBlasThreads() { openblas_set_num_threads(previous_); }
    OpenBlasThreads(const OpenBlasThreads&) = delete;
    OpenBlasThreads& operator=(const OpenBlasThreads&) = delete;

private:
    int previous_;
};

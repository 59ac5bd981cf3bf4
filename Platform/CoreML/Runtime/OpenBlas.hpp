#pragma once

// OpenBLAS is loaded when the first model is built, not with the program: it
// starts a thread per core as it loads. This file's definitions of the OpenBLAS functions
// the runtime calls forward to the loaded library.
namespace platform::coreml::runtime::openblas {

// Loads OpenBLAS on the first call and sets it single-threaded whenever it is not: the host,
// or a library it uses, may set OpenBLAS's thread count between two predictions, and products
// run inside the runtime's own threads. Called when a model is built and at each prediction;
// throws RuntimeError (io) when OpenBLAS cannot be loaded.
void useSingleThreaded();

} // namespace platform::coreml::runtime::openblas

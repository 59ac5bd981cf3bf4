#pragma once

// OpenBLAS is loaded when the first model is built, not with the program: it
// starts a thread per core as it loads. This file's definitions of the two
// OpenBLAS functions the runtime calls forward to the loaded library.
namespace platform::coreml::runtime::openblas {

// Loads OpenBLAS once, leaving it single-threaded; throws RuntimeError (io)
// when it cannot be loaded. Called before any product can run.
void load();

} // namespace platform::coreml::runtime::openblas

#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace platform {

// A shared library that could not be opened, or lacks a function looked up in it.
class SharedLibraryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Libraries opened at run time rather than linked: the program starts without
// loading them and their dependencies, and pays for them on first use. They
// stay loaded for the life of the process.
class SharedLibraries {
public:
    // Opens each library by its soname, resolving all its symbols now; throws
    // SharedLibraryError with the loader's reason for the first that fails.
    explicit SharedLibraries(const std::vector<const char*>& sonames);

    // The address of `name` in the first library (or its dependencies) that has it.
    [[nodiscard]] void* symbol(const char* name) const;

    // The symbol, or null when no library has it.
    [[nodiscard]] void* optionalSymbol(const char* name) const noexcept;

private:
    std::vector<void*> handles_;
};

} // namespace platform

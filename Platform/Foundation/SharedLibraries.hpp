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

// Functions of libraries opened on first use, defined under their own names so callers stay as
// they are. A file lists them as X(result, name, (parameters), (arguments)), exactly as the
// library's header declares them, and defines `loadedEntryPoints()` at file scope, returning
// a struct whose members come from VELMORA_ENTRY_POINT_MEMBER and are filled by
// VELMORA_ENTRY_POINT_LOOKUP from a SharedLibraries named `libraries`; VELMORA_ENTRY_POINT_FORWARD,
// inside extern "C", defines each function as a call through that struct.
#define VELMORA_ENTRY_POINT_MEMBER(result, name, parameters, arguments) decltype(&::name) name = nullptr;
#define VELMORA_ENTRY_POINT_LOOKUP(result, name, parameters, arguments)                                                                    \
    entryPoints.name = reinterpret_cast<decltype(entryPoints.name)>(libraries.symbol(#name));
#define VELMORA_ENTRY_POINT_FORWARD(result, name, parameters, arguments)                                                                   \
    result name parameters { return loadedEntryPoints().name arguments; }
#define VELMORA_STRINGIFY_(x) #x
#define VELMORA_STRINGIFY(x) VELMORA_STRINGIFY_(x)

/*
 * Opens libraries with dlopen in the given order and searches their handles in that same order, so
 * the first one that has a name wins. symbol() throws where optionalSymbol() returns null.
 */
#include "SharedLibraries.hpp"

#include <dlfcn.h>

namespace platform {

SharedLibraries::SharedLibraries(const std::vector<const char*>& sonames)
{
    for (const char* soname : sonames) {
        // RTLD_LOCAL keeps these symbols from resolving references in libraries loaded later.
        void* handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* reason = ::dlerror();
            throw SharedLibraryError("Cannot load " + std::string(soname) + ": " + (reason != nullptr ? reason : "unknown reason"));
        }
        handles_.push_back(handle);
    }
}

void* SharedLibraries::symbol(const char* name) const
{
    if (void* found = optionalSymbol(name)) return found;
    throw SharedLibraryError(std::string("No loaded library has ") + name);
}

void* SharedLibraries::optionalSymbol(const char* name) const noexcept
{
    for (void* handle : handles_) {
        if (void* found = ::dlsym(handle, name)) return found;
    }
    return nullptr;
}

} // namespace platform

/*
 * Sets the process-wide thread cap, vector unit flag and memory budget when the context is
 * constructed, and lets the cap be changed later.
 */
#include "Platform/CoreML/Runtime/RuntimeContext.hpp"

#include "Platform/CoreML/Runtime/VectorMath.hpp"
#include "Platform/CoreML/Runtime/WorkerPool.hpp"

#include <algorithm>
#include <cstdlib>
#include <thread>
#include <unistd.h>

namespace platform::coreml::runtime {

namespace {

// hardware_concurrency may return 0 when the count is unknown.
int allCores() noexcept { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// All cores, or fewer when VELMORA_THREADS asks for a positive count.
int threadsFromEnvironment() noexcept
{
    int n = allCores();
    if (const char* text = std::getenv("VELMORA_THREADS"); text != nullptr) {
        char* end = nullptr;
        const long requested = std::strtol(text, &end, 10);
        // Only a whole positive number counts: "4x" or "0" leaves all cores, and a larger request
        // is cut to them.
        if (end != text && *end == '\0' && requested > 0) n = static_cast<int>(std::min<long>(requested, allCores()));
    }
    return n;
}

std::size_t halfThePhysicalMemory() noexcept
{
    constexpr std::size_t kFloor = std::size_t{1} << 30;
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return std::size_t{8} << 30;
    // Of 16 GiB this gives 8 GiB, and of 1.5 GiB the floor of 1 GiB.
    return std::max(kFloor, static_cast<std::size_t>(pages) / 2 * static_cast<std::size_t>(pageSize));
}

} // namespace

RuntimeContext::RuntimeContext()
    : threadLimit_(threadsFromEnvironment()),
      vectorUnits_(vectormath::cpuHasVectorUnits()),
      defaultMemoryBudget_(halfThePhysicalMemory()),
      memoryBudget_(defaultMemoryBudget_),
      workers_(std::make_unique<WorkerPool>())
{
}

// Defined here because destroying the unique_ptr needs the complete WorkerPool, which the header
// only declares.
RuntimeContext::~RuntimeContext() = default;

void RuntimeContext::setThreadLimit(int n) noexcept { threadLimit_.store(n <= 0 ? allCores() : std::min(n, allCores())); }

} // namespace platform::coreml::runtime

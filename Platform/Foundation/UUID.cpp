#include "Platform/Foundation/UUID.hpp"

#include <pthread.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <random>
#include <span>

namespace platform {
namespace {

// 256 identifiers per system call.
constexpr std::size_t blockSize = 4096;

// Counts the forks this process came out of: a child holds copies of its
// parent's buffers, which it must not hand out again.
std::atomic<std::uint64_t> forkGeneration{0};

void afterForkInChild() { forkGeneration.fetch_add(1, std::memory_order_relaxed); }

// Registered before any buffer is first filled, so no fork can copy bytes a
// child would not notice.
bool forksAreCounted()
{
    static const bool registered = ::pthread_atfork(nullptr, nullptr, &afterForkInChild) == 0;
    return registered;
}

// False when the kernel gives no entropy (an ancient kernel or seccomp).
bool fillFromKernel(std::span<std::uint8_t> bytes)
{
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        const ssize_t count = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        filled += static_cast<std::size_t>(count);
    }
    return true;
}

void fillFromLibrary(std::span<std::uint8_t> bytes)
{
    std::random_device device;
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(device());
    }
}

struct RandomBuffer {
    std::array<std::uint8_t, blockSize> bytes{};
    std::size_t used = blockSize;
    std::uint64_t generation = 0;
};

thread_local RandomBuffer buffer;

void fillRandom(std::span<std::uint8_t> out)
{
    if (!forksAreCounted()) {
        if (!fillFromKernel(out)) {
            fillFromLibrary(out);
        }
        return;
    }
    RandomBuffer& own = buffer;
    const std::uint64_t generation = forkGeneration.load(std::memory_order_relaxed);
    if (own.generation != generation || own.bytes.size() - own.used < out.size()) {
        own.used = own.bytes.size();
        if (!fillFromKernel(own.bytes)) {
            fillFromLibrary(out);
            return;
        }
        own.used = 0;
        own.generation = generation;
    }
    std::memcpy(out.data(), own.bytes.data() + own.used, out.size());
    // Bytes handed out are not kept.
    std::memset(own.bytes.data() + own.used, 0, out.size());
    own.used += out.size();
}

} // namespace

UUID UUID::random()
{
    UUID uuid;
    fillRandom(uuid.bytes);
    uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);
    uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);
    return uuid;
}

} // namespace platform

#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <type_traits>

namespace benchsupport {

// Runs `work` in a child process of its own (a fresh heap and its own peak
// memory) and returns the figures it gave, or nothing when the child gave none.
template <class Work>
auto figuresOfChild(Work&& work) -> std::optional<std::invoke_result_t<Work>>
{
    using Figures = std::invoke_result_t<Work>;
    static_assert(std::is_trivially_copyable_v<Figures>);
    int channel[2];
    if (::pipe(channel) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        const Figures figures = work();
        (void)!::write(channel[1], &figures, sizeof figures);
        ::_exit(0);
    }
    ::close(channel[1]);
    Figures figures{};
    const bool read = child > 0 && ::read(channel[0], &figures, sizeof figures) == sizeof figures;
    ::close(channel[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    if (!read) return std::nullopt;
    return figures;
}

} // namespace benchsupport

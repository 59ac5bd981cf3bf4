#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "Platform/Foundation/UUID.hpp"

namespace kestrow {

// A plain, non-recursive lock that runs one piece of work while held. The
// work must not take the same lock again.
class UnfairLock {
public:
    UnfairLock() = default;
    UnfairLock(const UnfairLock&) = delete;
    UnfairLock& operator=(const UnfairLock&) = delete;

    // Runs work under the lock and returns its result; the lock is released
    // also when work throws, and the exception passes on unchanged.
    template <typename Work>
    decltype(auto) withLock(Work&& work)
    {
        std::lock_guard guard(mutex_);
        return std::forward<Work>(work)();
    }

private:
    std::mutex mutex_;
};

// One value behind its own lock for every read, write and change. Copies copy
// the value and share the lock; a fresh lock comes only from construction and
// decoding. Coded as the bare value.
template <typename T>
class PropertyLock {
public:
    PropertyLock() requires std::is_default_constructible_v<T> : PropertyLock(T{}) {}
    explicit PropertyLock(T wrappedValue) : lock_(std::make_shared<UnfairLock>()), value_(std::move(wrappedValue)) {}

    PropertyLock(const PropertyLock& other) : lock_(other.lock_), value_(other.wrappedValue()) {}
    PropertyLock(PropertyLock&& other) : lock_(other.lock_), value_(other.takeValue()) {}

    PropertyLock& operator=(const PropertyLock& other)
    {
        if (this != &other) {
            T copy = other.wrappedValue();
            setWrappedValue(std::move(copy));
            lock_ = other.lock_;
        }
        return *this;
    }
    PropertyLock& operator=(PropertyLock&& other)
    {
        if (this != &other) {
            T moved = other.takeValue();
            setWrappedValue(std::move(moved));
            lock_ = other.lock_;
        }
        return *this;
    }

    ~PropertyLock() = default;

    // A copy of the value, taken under the lock.
    [[nodiscard]] T wrappedValue() const
    {
        return lock_->withLock([&]() -> T { return value_; });
    }

    // Replaces the value under the lock; the old value is destroyed while the
    // lock is still held.
    void setWrappedValue(T newValue)
    {
        lock_->withLock([&] { value_ = std::move(newValue); });
    }

    // Read-modify-write as one step: change runs on the stored value while the
    // lock is held, so concurrent changes of the same value are never lost.
    // Whatever change did before throwing stays stored. change must not touch
    // this wrapper (or another one sharing its lock). Returns change's result.
    template <typename Change>
    decltype(auto) withLock(Change&& change)
    {
        return lock_->withLock([&]() -> decltype(auto) { return std::forward<Change>(change)(value_); });
    }

    // Reads under the lock without copying; read must not touch this wrapper.
    template <typename Read>
    decltype(auto) withLock(Read&& read) const
    {
        return lock_->withLock([&]() -> decltype(auto) { return std::forward<Read>(read)(std::as_const(value_)); });
    }

private:
    T takeValue()
    {
        return lock_->withLock([&]() -> T { return std::move(value_); });
    }

    std::shared_ptr<UnfairLock> lock_;
    T value_;
};

// One stop flag per request identifier. Every operation runs alone.
class EarlyStopActor {
public:
    EarlyStopActor() = default;
    EarlyStopActor(const EarlyStopActor&) = delete;
    EarlyStopActor& operator=(const EarlyStopActor&) = delete;

    // Stores the flag for the identifier, replacing an earlier one.
    void set(bool value, const platform::UUID& id);
    // The stored flag; false when none is stored.
    [[nodiscard]] bool get(const platform::UUID& id) const;
    // Takes the flag out; absent when none was stored.
    std::optional<bool> remove(const platform::UUID& id);
    // Identifiers holding a flag; a decoder that finished its windows holds none.
    [[nodiscard]] std::size_t count() const;

private:
    mutable std::mutex mutex_;
    std::unordered_map<platform::UUID, bool> shouldStop_;
};

namespace ConcurrencyUtilities {

// Processors currently online, asked for on every call.
[[nodiscard]] int activeProcessorCount();

} // namespace ConcurrencyUtilities

} // namespace kestrow

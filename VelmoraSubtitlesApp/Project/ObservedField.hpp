#pragma once

#include <utility>

// The observable fields of the project model, declared from one table: each
// VELMORA_* line below gives a field's getter, its change signal
// <name>Changed(), a private put<Name>() that stores and notifies, and for
// the fields the windows change a public set<Name>(). moc expands these
// macros, so the signals are ordinary Qt signals.
namespace velmora::app {

// Whether assigning the current value notifies: not for value types with an
// equality (onChange), always for those the views must re-read anyway.
enum class ObservedNotify { onChange, always };

// Stores the value; true when observers are to be told.
template <ObservedNotify notify, class T>
bool assignObserved(T& field, T value)
{
    if constexpr (notify == ObservedNotify::onChange) {
        if (field == value) {
            field = std::move(value);
            return false;
        }
    }
    field = std::move(value);
    return true;
}

} // namespace velmora::app

// A field the model's parts write and the windows only read.
#define VELMORA_OBSERVED(Type, name, Name, notify, ...)                                                                                    \
public:                                                                                                                                    \
    [[nodiscard]] const Type& name() const noexcept { return name##_; }                                                                    \
    Q_SIGNAL void name##Changed();                                                                                                         \
                                                                                                                                           \
private:                                                                                                                                   \
    void put##Name(Type value)                                                                                                             \
    {                                                                                                                                      \
        if (::velmora::app::assignObserved<::velmora::app::ObservedNotify::notify>(name##_, std::move(value))) {                           \
            Q_EMIT name##Changed();                                                                                                        \
        }                                                                                                                                  \
    }                                                                                                                                      \
    Type name##_{__VA_ARGS__};

// A field the windows also change.
#define VELMORA_OBSERVED_SETTABLE(Type, name, Name, notify, ...)                                                                           \
    VELMORA_OBSERVED(Type, name, Name, notify, __VA_ARGS__)                                                                                \
public:                                                                                                                                    \
    void set##Name(Type value) { put##Name(std::move(value)); }                                                                            \
                                                                                                                                           \
private:

// A persisted setting: set<Name>() also writes the value under `key` on
// every assignment, equal or not.
#define VELMORA_SETTING(Type, name, Name, key, ...)                                                                                        \
    VELMORA_OBSERVED(Type, name, Name, onChange, __VA_ARGS__)                                                                              \
public:                                                                                                                                    \
    void set##Name(Type value)                                                                                                             \
    {                                                                                                                                      \
        put##Name(std::move(value));                                                                                                       \
        settings_.write(key, name##_);                                                                                                     \
    }                                                                                                                                      \
                                                                                                                                           \
private:

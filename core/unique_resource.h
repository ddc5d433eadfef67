#pragma once
// One move-only owner for every kind of handle: a value, the function that
// gives it back, and the value that means "none". Each kind is one line:
//   using UniqueSocketFd = UniqueResource<int, &::close, -1>;
//   using UniqueHKey     = UniqueResource<HKEY, &::RegCloseKey>;
// `kNone` is given as an integer because a pointer sentinel such as
// INVALID_HANDLE_VALUE cannot be a template argument; it is converted to T.
// Kinds whose release needs more than the value (a DC and its window, an old
// object to select back) use a small struct as T, with a default "none" of T{}.
#include <cstdint>
#include <type_traits>
#include <utility>

namespace dravenor::core {

template <class T, auto Close, std::intptr_t kNone = 0>
class UniqueResource {
public:
    using Type = T;

    static T None() noexcept {
        if constexpr (std::is_pointer_v<T>) {
            return reinterpret_cast<T>(kNone);
        } else if constexpr (std::is_integral_v<T>) {
            return static_cast<T>(kNone);
        } else {
            static_assert(kNone == 0, "a struct handle's none is its value-initialised state");
            return T{};
        }
    }

    UniqueResource() noexcept = default;
    explicit UniqueResource(T value) noexcept : value_(value) {}
    ~UniqueResource() { Reset(); }

    UniqueResource(UniqueResource&& other) noexcept : value_(other.Release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;

    const T& Get() const noexcept { return value_; }
    bool IsValid() const noexcept { return !(value_ == None()); }
    explicit operator bool() const noexcept { return IsValid(); }

    T Release() noexcept { return std::exchange(value_, None()); }
    void Reset(T value = None()) noexcept {
        T old = std::exchange(value_, value);
        if (!(old == None())) Close(old);
    }
    // For out-parameters of the APIs that create the handle.
    T* Put() noexcept {
        Reset();
        return &value_;
    }

private:
    T value_ = None();
};

}  // namespace dravenor::core

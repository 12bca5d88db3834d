// Result<T, E>: a value or an error, for failures that are expected outcomes (errors as values).
#pragma once

#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace kelvo {

// Wraps an error so that Result<T, E> can be built from it unambiguously, even when T == E.
template <class E> struct Err { E error; };
template <class E> Err<std::decay_t<E>> err(E&& e) { return {std::forward<E>(e)}; }

// Holds either a T (success) or an E (failure). E defaults to a user-facing text.
template <class T, class E = std::string> class [[nodiscard]] Result {
  public:
    Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
    template <class U> Result(Err<U> e) : v_(std::in_place_index<1>, std::move(e.error)) {}

    bool ok() const noexcept { return v_.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    T& value() & {
        assert(ok());
        return std::get<0>(v_);
    }
    const T& value() const& {
        assert(ok());
        return std::get<0>(v_);
    }
    T&& value() && {
        assert(ok());
        return std::get<0>(std::move(v_));
    }
    T* operator->() { return &value(); }
    const T* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    const T& operator*() const& { return value(); }

    E& error() & {
        assert(!ok());
        return std::get<1>(v_);
    }
    const E& error() const& {
        assert(!ok());
        return std::get<1>(v_);
    }
    E&& error() && {
        assert(!ok());
        return std::get<1>(std::move(v_));
    }

  private:
    std::variant<T, E> v_;
};

// Success without a value.
struct Unit {
    friend bool operator==(Unit, Unit) = default;
};

} // namespace kelvo

#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

namespace nuvaro::platform {

// The outcome of an operation that either produces a T or fails with an E.
//
//   Result<int, QString> r = 42;                         // a value
//   Result<int, QString> e = Result<int, QString>::failure(QStringLiteral("no"));
//   if (r.ok()) use(r.value()); else report(r.error());
//
// A value or an error converts implicitly when T and E are different types;
// success() / failure() name the side explicitly (needed when they are the
// same type). Asking for the side that is not held is a programming error
// (asserted; std::bad_variant_access in release builds).
// Result<void, E> carries only the error side.
template <typename T, typename E>
class Result {
public:
    using ValueType = T;
    using ErrorType = E;

    // A value-initialised T (lets a Result be awaited with QCoro::waitFor).
    Result() requires std::is_default_constructible_v<T>
        : m_state(std::in_place_index<0>)
    {
    }

    // A result holding `value`.
    Result(const T& value) requires(!std::is_same_v<T, E>) : m_state(std::in_place_index<0>, value) {}
    Result(T&& value) requires(!std::is_same_v<T, E>) : m_state(std::in_place_index<0>, std::move(value)) {}

    // A result holding `error`.
    Result(const E& error) requires(!std::is_same_v<T, E>) : m_state(std::in_place_index<1>, error) {}
    Result(E&& error) requires(!std::is_same_v<T, E>) : m_state(std::in_place_index<1>, std::move(error)) {}

    // Explicit constructors, for when T and E are the same type.
    static Result success(T value) { return Result(std::in_place_index<0>, std::move(value)); }
    static Result failure(E error) { return Result(std::in_place_index<1>, std::move(error)); }

    // True when a value is held.
    bool ok() const noexcept { return m_state.index() == 0; }
    explicit operator bool() const noexcept { return ok(); }

    // The value; only when ok().
    T& value() & { assert(ok()); return std::get<0>(m_state); }
    const T& value() const& { assert(ok()); return std::get<0>(m_state); }
    T&& value() && { assert(ok()); return std::get<0>(std::move(m_state)); }

    // The error; only when !ok().
    E& error() & { assert(!ok()); return std::get<1>(m_state); }
    const E& error() const& { assert(!ok()); return std::get<1>(m_state); }
    E&& error() && { assert(!ok()); return std::get<1>(std::move(m_state)); }

    // The value, or `fallback` when an error is held.
    T valueOr(T fallback) const& { return ok() ? std::get<0>(m_state) : std::move(fallback); }

private:
    template <std::size_t I, typename V>
    Result(std::in_place_index_t<I> index, V&& v) : m_state(index, std::forward<V>(v))
    {
    }

    std::variant<T, E> m_state;
};

// The result of an operation that produces nothing but may fail.
template <typename E>
class Result<void, E> {
public:
    using ValueType = void;
    using ErrorType = E;

    // Success.
    Result() = default;
    // A failure holding `error`.
    Result(const E& error) : m_error(error), m_failed(true) {}
    Result(E&& error) : m_error(std::move(error)), m_failed(true) {}

    static Result success() { return Result(); }
    static Result failure(E error) { return Result(std::move(error)); }

    bool ok() const noexcept { return !m_failed; }
    explicit operator bool() const noexcept { return ok(); }

    E& error() & { assert(!ok()); return m_error; }
    const E& error() const& { assert(!ok()); return m_error; }
    E&& error() && { assert(!ok()); return std::move(m_error); }

private:
    E m_error{};
    bool m_failed = false;
};

} // namespace nuvaro::platform

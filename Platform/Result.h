#pragma once

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "Platform/Error.h"

namespace platform {

// The outcome of an operation: a success value or an error. Never dropped unread ([[nodiscard]]): a caller
// that has nothing to do with a failure says so with (void).
template <class T, class E = Error>
class [[nodiscard]] Result {
public:
    static Result success(T value) { return Result(std::in_place_index<0>, std::move(value)); }
    static Result failure(E error) { return Result(std::in_place_index<1>, std::move(error)); }

    bool isSuccess() const { return storage_.index() == 0; }
    bool isFailure() const { return storage_.index() == 1; }
    explicit operator bool() const { return isSuccess(); }

    const T& value() const& { return std::get<0>(storage_); }
    T& value() & { return std::get<0>(storage_); }
    T&& value() && { return std::get<0>(std::move(storage_)); }
    const E& error() const& { return std::get<1>(storage_); }
    E&& error() && { return std::get<1>(std::move(storage_)); }

    const T* ifValue() const { return std::get_if<0>(&storage_); }
    const E* ifError() const { return std::get_if<1>(&storage_); }

private:
    template <std::size_t I, class... A>
    explicit Result(std::in_place_index_t<I> tag, A&&... args) : storage_(tag, std::forward<A>(args)...) {}
    std::variant<T, E> storage_;
};

// A result that carries nothing on success.
template <class E>
class [[nodiscard]] Result<void, E> {
public:
    static Result success() { return Result(); }
    static Result failure(E error) { return Result(std::move(error)); }

    bool isSuccess() const { return !error_.has_value(); }
    bool isFailure() const { return error_.has_value(); }
    explicit operator bool() const { return isSuccess(); }

    const E& error() const& { return *error_; }
    const E* ifError() const { return error_ ? &*error_ : nullptr; }

private:
    Result() = default;
    explicit Result(E error) : error_(std::move(error)) {}
    std::optional<E> error_;
};

}  // namespace platform

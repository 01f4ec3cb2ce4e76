#pragma once
// The program's one error type: a kind name (as the user sees it in load
// messages) and a German message text.
#include <exception>
#include <string>

namespace kk {

class Exception : public std::exception {
public:
    Exception(std::string kind, std::string message)
        : kind_(std::move(kind)), message_(std::move(message)) {}

    const std::string& ClassName() const noexcept { return kind_; }
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string kind_;
    std::string message_;
};

// Floating-point faults are reported, never turned into inf or NaN.
inline constexpr const char* kZeroDivideText = "Gleitkommadivision durch Null";
inline constexpr const char* kInvalidOpText = "Ungültige Gleitkommaoperation";
inline constexpr const char* kOverflowText = "Gleitkommaüberlauf";

[[noreturn]] inline void RaiseZeroDivide() { throw Exception("EZeroDivide", kZeroDivideText); }
[[noreturn]] inline void RaiseInvalidOp() { throw Exception("EInvalidOp", kInvalidOpText); }
[[noreturn]] inline void RaiseOverflow() { throw Exception("EOverflow", kOverflowText); }

}  // namespace kk

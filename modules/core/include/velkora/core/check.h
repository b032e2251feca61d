#pragma once
// Checks that log "Check failed: EXPR " through glog and then throw, so a failed
// check unwinds to the caller instead of ending the process (Debian's glog 0.6
// cannot throw from its failure function). Never use glog's own CHECK or LOG(FATAL).

#include <exception>
#include <sstream>
#include <string>

namespace velkora {

// What a failed check or a fatal message throws. Not a logic or runtime error:
// the entry point reports it as "Exception: Unknown exception".
class CheckFailure : public std::exception {
public:
    explicit CheckFailure(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return "Unknown exception"; }
    // The logged text ("Check failed: ..."), for tests and callers that want it.
    const std::string& message() const noexcept { return message_; }

private:
    std::string message_;
};

namespace detail {

// Collects the message; its destructor logs it at ERROR severity and throws.
class CheckThrower {
public:
    CheckThrower(const char* file, int line, const char* prefix);
    CheckThrower(const char* file, int line, const std::string& prefix);
    ~CheckThrower() noexcept(false);
    std::ostream& stream() { return stream_; }

private:
    const char* file_;
    int line_;
    std::ostringstream stream_;
};

// Lets the macros below be used as a statement in an if-else chain.
struct Voidify {
    void operator&(std::ostream&) {}
};

template <typename A, typename B>
std::string checkOpText(const char* expr, const A& a, const B& b) {
    std::ostringstream s;
    s << "Check failed: " << expr << " (" << a << " vs. " << b << ") ";
    return s.str();
}

}  // namespace detail
}  // namespace velkora

#define VK_CHECK(cond)                                                                       \
    (cond) ? (void)0                                                                         \
           : ::velkora::detail::Voidify() &                                                  \
                 ::velkora::detail::CheckThrower(__FILE__, __LINE__, "Check failed: " #cond " ") \
                     .stream()

#define VK_CHECK_OP_(a, b, op)                                                                  \
    ((a)op(b)) ? (void)0                                                                        \
               : ::velkora::detail::Voidify() &                                                 \
                     ::velkora::detail::CheckThrower(                                           \
                         __FILE__, __LINE__, ::velkora::detail::checkOpText(#a " " #op " " #b, a, b)) \
                         .stream()

#define VK_CHECK_EQ(a, b) VK_CHECK_OP_(a, b, ==)
#define VK_CHECK_NE(a, b) VK_CHECK_OP_(a, b, !=)
#define VK_CHECK_LT(a, b) VK_CHECK_OP_(a, b, <)
#define VK_CHECK_LE(a, b) VK_CHECK_OP_(a, b, <=)
#define VK_CHECK_GT(a, b) VK_CHECK_OP_(a, b, >)
#define VK_CHECK_GE(a, b) VK_CHECK_OP_(a, b, >=)

// A FATAL message: logged, then thrown like a failed check.
#define VK_FATAL() ::velkora::detail::CheckThrower(__FILE__, __LINE__, "").stream()

#pragma once
// Checks that log "Check failed: EXPR " through glog and then throw, so a failed
// check unwinds to the caller instead of ending the process (Debian's glog 0.6
// cannot throw from its failure function). Never use glog's own CHECK or LOG(FATAL).

#include <exception>
#include <functional>
#include <memory>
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

// The failure text of a comparison, null when it holds. The operands arrive evaluated,
// so a failing check neither repeats their side effects nor shows values other than
// those compared.
template <typename Compare, typename A, typename B>
std::unique_ptr<std::string> checkOp(Compare compare, const A& a, const B& b, const char* expr) {
    if (compare(a, b)) return nullptr;
    return std::make_unique<std::string>(checkOpText(expr, a, b));
}

}  // namespace detail
}  // namespace velkora

#define VK_CHECK(cond)                                                                       \
    (cond) ? (void)0                                                                         \
           : ::velkora::detail::Voidify() &                                                  \
                 ::velkora::detail::CheckThrower(__FILE__, __LINE__, "Check failed: " #cond " ") \
                     .stream()

#define VK_CHECK_OP_(a, b, op, compare)                                                            \
    while (const ::std::unique_ptr<::std::string> vkCheckOpText_ =                                     \
               ::velkora::detail::checkOp(compare(), (a), (b), #a " " #op " " #b))                     \
    ::velkora::detail::CheckThrower(__FILE__, __LINE__, *vkCheckOpText_).stream()

#define VK_CHECK_EQ(a, b) VK_CHECK_OP_(a, b, ==, ::std::equal_to<>)
#define VK_CHECK_NE(a, b) VK_CHECK_OP_(a, b, !=, ::std::not_equal_to<>)
#define VK_CHECK_LT(a, b) VK_CHECK_OP_(a, b, <, ::std::less<>)
#define VK_CHECK_LE(a, b) VK_CHECK_OP_(a, b, <=, ::std::less_equal<>)
#define VK_CHECK_GT(a, b) VK_CHECK_OP_(a, b, >, ::std::greater<>)
#define VK_CHECK_GE(a, b) VK_CHECK_OP_(a, b, >=, ::std::greater_equal<>)

// A FATAL message: logged, then thrown like a failed check.
#define VK_FATAL() ::velkora::detail::CheckThrower(__FILE__, __LINE__, "").stream()

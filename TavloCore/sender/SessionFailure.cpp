/*
 * Turns a caught exception into a comparable value, and that value into a short text for
 * diagnostics.
 */
#include "TavloCore/sender/SessionFailure.h"

namespace tavlo {

// The pointer must hold an exception, since rethrowing a null one is undefined. The result is
// never ReceiptDeadline, as no exception type maps to it here.
SessionFailure SessionFailure::of(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Error<StreamServer::StreamFailure>& e) {
        return {e.value};
    } catch (const Error<ProtocolError>& e) {
        return {e.value};
    } catch (const Error<SocketError>& e) {
        return {e.value};
    } catch (...) {
        return {Other{}};
    }
}

const char* describe(const SessionFailure& failure) {
    // std::visit needs an overload here for each alternative of Cause, so a new cause must get one
    // too.
    struct Name {
        const char* operator()(SessionFailure::ReceiptDeadline) const { return "receipt deadline"; }
        const char* operator()(SessionFailure::Other) const { return "unknown error"; }
        const char* operator()(StreamServer::StreamFailure value) const { return describe(value); }
        const char* operator()(ProtocolError value) const { return describe(value); }
        const char* operator()(SocketError value) const { return describe(value); }
    };
    return std::visit(Name{}, failure.cause);
}

} // namespace tavlo

/*
 * Runs a call and turns a standard or project exception that leaves it into plain values, so a
 * test can compare class name, message and number without a try block of its own.
 */
#pragma once

#include <functional>
#include <string>
#include <typeinfo>

#include "net/HttpErrors.h"
#include "net/RetryPolicy.h"
#include "text/TStringList.h"

namespace karuvo::test {

// What a call threw: the class name, the message and, for the two classes that carry one, the number.
struct Thrown {
    std::string type;
    std::string message;
    int code = 0;
};

// Handlers are tried from the top, so a class must stand above its bases or the base would name
// it. Something thrown that is no std::exception passes through to the caller.
inline Thrown Catch(const std::function<void()>& call) {
    try {
        call();
    } catch (const EIdHTTPProtocolException& e) {
        return {"EIdHTTPProtocolException", e.Message(), e.ErrorCode()};
    } catch (const EIdSocketError& e) {
        return {"EIdSocketError", e.Message(), e.LastError()};
    } catch (const EIdConnClosedGracefully& e) {
        return {"EIdConnClosedGracefully", e.Message()};
    } catch (const ETlsError& e) {
        return {"ETlsError", e.Message()};
    } catch (const EBodyTooLarge& e) {
        return {"EBodyTooLarge", e.Message()};
    } catch (const EInvalidAddress& e) {
        return {"EInvalidAddress", e.Message()};
    } catch (const EFetchAbandoned& e) {
        return {"EFetchAbandoned", e.Message()};
    } catch (const ERetryAfterTooLong& e) {
        return {"ERetryAfterTooLong", e.Message()};
    } catch (const EStringListError& e) {
        return {"EStringListError", e.Message()};
    } catch (const Exception& e) {
        return {"Exception", e.Message()};
    } catch (const std::exception& e) {
        return {std::string("foreign ") + typeid(e).name(), e.what()};
    }
    // An empty type means the call returned normally.
    return {"", ""};
}

}  // namespace karuvo::test

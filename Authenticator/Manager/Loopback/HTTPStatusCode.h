/*
 * Gives HTTP status numbers a type of their own, with a conversion each way. Going to a number
 * always succeeds, while coming from one may yield nothing, so callers must handle the empty
 * result.
 */
#pragma once

#include <optional>

namespace quarnel {

// The HTTP status codes the application knows, each case's value its number.
enum class HTTPStatusCode : int {
    // Carries a suffix because "continue" is a C++ keyword.
    continueCode = 100,
    switchingProtocols = 101,
    processing = 102,
    earlyHints = 103,

    ok = 200,
    created = 201,
    accepted = 202,
    nonAuthoritativeInformation = 203,
    noContent = 204,
    resetContent = 205,
    partialContent = 206,
    multiStatus = 207,
    alreadyReported = 208,
    imUsed = 226,

    multipleChoices = 300,
    movedPermanently = 301,
    found = 302,
    seeOther = 303,
    notModified = 304,
    useProxy = 305,
    // 306 is left out, so the numbers are not contiguous and a range test cannot replace the
    // lookup.
    temporaryRedirect = 307,
    permanentRedirect = 308,

    badRequest = 400,
    unauthorized = 401,
    paymentRequired = 402,
    forbidden = 403,
    notFound = 404,
    methodNotAllowed = 405,
    notAcceptable = 406,
    proxyAuthenticationRequired = 407,
    requestTimeout = 408,
    conflict = 409,
    gone = 410,
    lengthRequired = 411,
    preconditionFailed = 412,
    payloadTooLarge = 413,
    uriTooLong = 414,
    unsupportedMediaType = 415,
    rangeNotSatisfiable = 416,
    expectationFailed = 417,
    imATeapot = 418,
    // 419, 420 and, further down, 427 and 430 have no case either.
    misdirectedRequest = 421,
    unprocessableEntity = 422,
    locked = 423,
    failedDependency = 424,
    tooEarly = 425,
    upgradeRequired = 426,
    preconditionRequired = 428,
    tooManyRequests = 429,
    requestHeaderFieldsTooLarge = 431,
    // 440, 444, 449 and 450 are not registered HTTP codes, though some servers use them; 451 is
    // registered.
    loginTimeout = 440,
    noResponse = 444,
    retryWith = 449,
    blockedByParentalControls = 450,
    unavailableForLegalReasons = 451,
    // 495 to 499 are likewise unregistered, server-specific codes.
    sslCertificateError = 495,
    sslCertificateRequired = 496,
    httpRequestSentToHTTPSPort = 497,
    invalidToken = 498,
    clientClosedRequest = 499,

    internalServerError = 500,
    notImplemented = 501,
    badGateway = 502,
    serviceUnavailable = 503,
    gatewayTimeout = 504,
    httpVersionNotSupported = 505,
    variantAlsoNegotiates = 506,
    insufficientStorage = 507,
    loopDetected = 508,
    bandwidthLimitExceeded = 509,
    notExtended = 510,
    networkAuthenticationRequired = 511,
    // Like 509 above, 530 and 599 are unregistered.
    siteIsFrozen = 530,
    networkConnectTimeoutError = 599,
};

// The case of that number, or nothing for a number the enumeration lacks.
[[nodiscard]] std::optional<HTTPStatusCode> httpStatusCode(int rawValue);

// The enumeration's underlying type is int, so nothing is lost: notFound gives 404.
[[nodiscard]] constexpr int rawValue(HTTPStatusCode code) {
    return static_cast<int>(code);
}

}  // namespace quarnel

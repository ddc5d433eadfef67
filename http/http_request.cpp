/*
 * Assembles a request head in one string, appending its pieces in the order they go on the wire.
 */
#include "http/http_request.h"

namespace dravenor::net {

std::string BuildRequestHead(std::string_view method, const UrlParts& url, bool absoluteForm,
                             std::string_view proxyAuthorization) {
    std::string head;
    // The host counts twice because absolute form writes it in the request line and again in Host;
    // a low estimate costs only a reallocation.
    head.reserve(160 + url.target.size() + 2 * url.host.size() + proxyAuthorization.size());
    head.append(method).append(" ");
    if (absoluteForm) head.append("http://").append(HostHeaderValue(url));
    head.append(url.target).append(" HTTP/1.1\r\n");
    head.append("Host: ").append(HostHeaderValue(url)).append("\r\n");
    head.append("Accept: text/html, */*\r\n");
    head.append("User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n");
    if (!proxyAuthorization.empty()) head.append("Proxy-Authorization: ").append(proxyAuthorization).append("\r\n");
    // Ends the head, so any further header line must be appended before it.
    head.append("\r\n");
    return head;
}

}  // namespace dravenor::net

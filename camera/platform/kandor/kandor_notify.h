// HTTP event notification of the camera platform.
//
// sendEventMsgToWebServer(record, flag): record is a complete
// HttpNotifySetting image (768 bytes) followed directly by the notification
// text, NUL-terminated (at most 1024 bytes are taken). One HTTP/1.0 request
// goes to http_cv_server:http_cv_port:
//
//   POST /<http_cv_web_page> HTTP/1.0
//   Host: <http_cv_domain, or the server when no domain is set>
//   Authorization: Basic base64(<http_cv_user>:<http_cv_pass>)   (when a user is set)
//   Content-Type: text/plain
//   Content-Length: <text length>
//   Connection: close
//
//   <text>
//
// The server name is a host name or an address (IPv4 or IPv6). Connecting,
// sending and the answer each wait at most 3 seconds. flag is accepted for
// the platform's signature.
//
// Status: 0 for a 2xx answer; the HTTP status code of any other answer;
// 1 the record is unusable (no server, port outside 1..65535, control
// characters in the server, domain, page or login); 2 the server name does
// not resolve; 3 no connection; 4 no or no readable answer in time.
#pragma once

int sendEventMsgToWebServer(const char* record, int flag);

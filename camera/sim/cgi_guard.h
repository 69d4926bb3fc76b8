// The front end's guard in front of the web daemon's "/cgi" route.
//
//  - Only viewers on the loopback network (127.0.0.0/8) reach the route: 403.
//  - Basic credentials are checked against the camera's user store
//    (CheckUserPasswd, then the user's level); none or wrong: 401 with a
//    Basic challenge. Viewing without credentials never opens the route.
//  - SET and MAINTENANCE need an administrator (level 3): 403 otherwise.
//  - Keys and values of the parameters are percent-decoded here ("+" is a
//    blank) and the CGI text rebuilt with the decoded texts: web decodes
//    nothing. A key or value that decodes to "&", a control character or NUL
//    (or a malformed escape, or a key with "=") gets 400, since it would
//    split or end the CGI text.
// No password is ever logged.
#pragma once
#include <string>
#include <string_view>

// Checks a CGI request. text is the CGI text built from the request ("GET:PAGE"
// or "SET:PAGE:k=v&..."); on success it is replaced by the decoded text.
// Returns 0 when the request may pass, else the HTTP status to answer.
int cgi_guard_check(int viewer_fd, std::string_view head, std::string* text);
// The guard of the PTZ script routes ("/ptz", "/menu", "/mptz"): a viewer on
// the loopback network with a camera user's Basic credentials (any level).
// 0 when the request may pass, else 401 or 403.
int cgi_guard_viewer(int viewer_fd, std::string_view head);
// The answer of a refused request (401 carries the challenge).
std::string cgi_guard_answer(int status);

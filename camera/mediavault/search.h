// The recording search service on "/tmp/scksearch.0": the camera's HTTP
// front end hands it each "/playback/search.php" connection of a viewer with
// the first request; it answers in HTTP/1.1 with "key=value&..." bodies and
// keeps the connection for the viewer's further requests.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr const char* SEARCH_SOCKET = "/tmp/scksearch.0";
// Optional superuser login for "admin": one line "<salt>$<md5 hex of salt followed
// by the password>". Without the file there is no superuser password.
constexpr const char* SEARCH_SUPERUSER_FILE = "/mnt/user/conf.d/superuser";
constexpr int SEARCH_RECV_MAX = 1024;               // one further request on a kept connection
constexpr uint64_t SEARCH_CLIP_LIMIT = 1073741824;  // larger clips report -1

enum SearchMethod {
  SEARCH_GET_CALENDAR = 0,
  SEARCH_GET_MONTH,
  SEARCH_GET_DAY,
  SEARCH_GET_HOUR,
  SEARCH_GET_MINUTE,
  SEARCH_GET_INDEX,
  SEARCH_GET_EVENT,
  SEARCH_GOTOFIRST,
  SEARCH_GOTOLAST,
  SEARCH_GET_CLIPCOPY,
  SEARCH_GET_CLIENTS,
};

// 1 when the socket server runs.
int SEARCH_Run();
// Stops the server (its connections are closed): 1.
int SEARCH_Stop();
// Stops and deletes the server: 1.
int SEARCH_Wait();

// The login of the search and playback servers: user "admin" with the first
// line of the administrator password file or the configured superuser
// password, or a user of the camera's list with a non-empty name and password.
bool search_login_ok(const char* user, const char* password);

// Request parameters: the request line's query joined with the body (never
// the header lines). A key is found only as a whole "key=" item.
std::string search_params(std::string_view request);
// The value of key (with its "="); false when the key is absent.
bool search_param(std::string_view params, std::string_view key, std::string_view* value);

// Serves one request text on a connection (for tests: the socket gets the reply).
void search_serve(int sock, const char* text, int length);

// Sessions of the playback table (defined by the playback server).
int PCT_GetMaxClientCount();
int PCT_GetClientCount();

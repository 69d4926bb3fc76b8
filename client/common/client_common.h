// The client common library: buffers, text scanning, searches, encoders,
// string helpers, worker pools, the HTTP and TLS clients with the keep-alive
// registry and the picture loader, compiled into each client library.
#pragma once

#include "base64.h"
#include "byte_buffer.h"
#include "debug_trace.h"
#include "http_communicator.h"
#include "http_request.h"
#include "key_value_map.h"
#include "md5.h"
#include "picture.h"
#include "security.h"
#include "string_search.h"
#include "string_util.h"
#include "text_tokenizer.h"
#include "worker_pool.h"

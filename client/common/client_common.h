// The client common library: buffers, text scanning, searches, encoders,
// string helpers and worker pools, compiled into each client library.
#pragma once

#include "base64.h"
#include "byte_buffer.h"
#include "debug_trace.h"
#include "key_value_map.h"
#include "md5.h"
#include "string_search.h"
#include "string_util.h"
#include "text_tokenizer.h"
#include "worker_pool.h"

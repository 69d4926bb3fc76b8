// Module media/ (streamer_media): the media path behind the codec. Owns the
// write streamer and its writer-type table, the read streamer with its
// reader-type table, QBox, the "jpeg" writer (image buffer) and the JPEG
// reader. It may call the process frame (process/) and the platform; the
// writers and readers of other folders reach it only by registering a type
// at start ("rtp": the RTP writer of rtsp/, which the daemon's main registers
// through rtpWriterRegisterType; the RTP reader of rtspclient/). Nothing here
// names a writer of another folder.
//
// Write streamer: the hand-off between the codec's encoders and the bitstream
// writers ("rtp", "jpeg"). Encoder event handlers report finished
// QBoxes lying in the codec's bitstream memory with WriteStreamer_BlockReady;
// one thread per write streamer gives them to every open writer of the
// block's stream and then returns the block to the codec.
//
// Bitstream memory on a host
// --------------------------
// The thread reads the codec's bitstream region through a read-only mapping
// of "/dev/mem" (WriteStreamer_MapBitstream), and writers may sendfile() from
// that descriptor. On a host the file behind host_path("/dev/mem") is provided
// by the virtual codec chip:
//   - a regular file (or a symlink to a memfd, "/proc/self/fd/N") of at least
//     WS_DEVMEM_MAP_SIZE bytes (sparse is fine: ftruncate it), written by the
//     chip through a MAP_SHARED mapping or pwrite();
//   - the bitstream region of codec c starts at the physical address that the
//     region query of WriteStreamerCodecIo answers, or at
//     WS_BITSTREAM_DEFAULT_BASE when no query is installed or it fails;
//   - CodecBlock.offset is relative to that region start; a block
//     [offset, offset + size) must lie inside the mapping (blocks that do not
//     are released without being delivered);
//   - the chip must have written the whole QBox before it reports the block,
//     and must not overwrite it before the block's release function ran.
// The mapping is MAP_PRIVATE and PROT_READ: pages the thread never writes keep
// following the file, so writes of the chip are seen without remapping.
#pragma once
#include <cstddef>
#include <cstdint>

struct CodecBlock;
// Returns a consumed block to the codec (the SDK's per-kind release routine).
using CodecBlockReleaseFn = void (*)(CodecBlock* block, void* arg);

// One finished block of compressed data, copied by value into the queue.
// In-process record (holds a function pointer), not a binding layout.
struct CodecBlock {
  uint32_t codec_index;         // 0..31: whose bitstream memory holds the block
  uint32_t offset;              // offset of the QBox in that codec's bitstream region
  uint32_t size;                // bytes
  int32_t stream_id;            // encoder stream number; -1 reaches every writer
  uint32_t end_of_stream;       // nonzero: the encoder stopped (offset and size 0)
  CodecBlockReleaseFn release;  // may be null
  void* release_arg;
  uint32_t enqueue_us;  // stamped by the write streamer, 32-bit wrapping us
};

// Writer plug-in: 12 slots in this order; a slot may be null.
struct BitstreamWriterOps {
  void* (*create)();                            // 0
  int (*open)(void* handle, const char* name);  // 1: nonzero on success
  // 2: frees the writer; also called for a writer closed before its first
  // block, whose open never ran.
  int (*close)(void* handle);
  int (*new_block)(void* handle, const uint8_t* data, uint32_t size);  // 3
  // 4: data lies in the mapped codec memory; its file offset in mem_fd is
  // data - map_base, so the writer can sendfile() straight from mem_fd into
  // a file. Not into a socket: the socket queues keep referring to the pages
  // after the call, and the block is released (and overwritten by the codec)
  // as soon as this returns; a writer must be done with data by then.
  int (*new_block_mapped)(void* handle, const uint8_t* data, uint32_t size, int mem_fd, const uint8_t* map_base);
  // 5: not called by the write streamer. The argument words are pointer-sized
  // on a host so that they can carry addresses.
  int (*command)(void* handle, int code, const uintptr_t* args);
  int (*hook)(void* handle);                               // 6: WriteStreamer_CallHookAll
  int (*query7)(void* handle);                             // 7: not called here
  int (*query8)(void* handle);                             // 8: not called here
  void* unused9;                                           // 9
  int (*switch_file)(void* handle, const char* new_name);  // 10
  void* unused11;                                          // 11
};

// The writer type of this folder, in the table from the start ("jpeg", the
// first entry). Other types are added with WriteStreamer_RegisterWriterType.
extern const BitstreamWriterOps g_jpegWriterOps;

constexpr int WS_MAX_TYPES = 16;
constexpr int WS_TYPE_NAME_MAX = 16;  // 15 characters and the terminator
constexpr int WS_MAX_WRITERS = 32;
constexpr int WS_MAX_STREAM_IDS = 16;
constexpr int WS_NAME_MAX = 256;
constexpr int WS_MAX_CODECS = 32;
constexpr int WS_GROUP_ENTRIES = 32;
constexpr uint32_t WS_MIN_BUFFER = 65536;
constexpr int WS_CONGESTED_GROUPS = 25;             // ready groups from which frames are dropped
constexpr uint32_t WS_DEVMEM_MAP_SIZE = 0x8000000;  // 128 MiB from offset 0
constexpr uint32_t WS_BITSTREAM_DEFAULT_BASE = 0x2000800;
constexpr uint32_t WS_BITSTREAM_REGION = 125;
// The low-rate watchdog watches the main H.264 stream (stream 1 is id 16).
constexpr int32_t WS_LOWRATE_STREAM_ID = 16;
constexpr uint32_t WS_LOWRATE_KBPS = 300;   // a measurement at or below is low
constexpr uint32_t WS_LOWRATE_COUNT = 150;  // more low measurements in a row reboot

// Writer slot flag: never use slot 4, always slot 3.
constexpr uint32_t WS_FLAG_NO_MAPPED = 1u;

// Parameters of WriteStreamer_SetParam.
enum : int {
  WS_PARAM_PRINT_RATE = 1,
  WS_PARAM_WRITE_ENABLE = 2,
  WS_PARAM_BATCHING = 3,
  WS_PARAM_DMA_CHUNK = 4,
  WS_PARAM_METADATA_RING = 5,
  WS_PARAM_PRIORITY = 6,
  WS_PARAM_BYPASS = 7,
};

// Thread positions (the status texts of WriteStreamer_GetStatus).
enum : int {
  WS_POS_NOT_STARTED = 0,
  WS_POS_CREATED = 1,
  WS_POS_WAIT_WORK = 2,
  WS_POS_READ_CODEC = 3,
  WS_POS_OPENING = 4,
  WS_POS_NEW_BLOCK = 5,
  WS_POS_CLOSING = 6,
  WS_POS_RELEASING = 7,
  WS_POS_WAIT_TABLE = 8,
  WS_POS_WAIT_QUEUE = 9,
};

// Access to the codec's bitstream memory beyond "/dev/mem". On the camera this
// is the QHAL bitstream device; the codec stand-in installs its own. Every
// member may be null.
struct WriteStreamerCodecIo {
  // Physical base of the codec's bitstream memory region (region 125). 0 on
  // success; otherwise the write streamer uses WS_BITSTREAM_DEFAULT_BASE.
  int (*region_base)(int codec, uint32_t* physical_base);
  // Without UMA: open the bitstream device (handle >= 0), read a span of the
  // region by DMA (0 on success), close.
  int (*open_device)(int codec);
  int (*dma_read)(int handle, uint32_t offset, void* destination, uint32_t length);
  void (*close_device)(int handle);
};
// Installs the codec access (copied); null restores "no codec device".
void WriteStreamer_SetCodecIo(const WriteStreamerCodecIo* io);

// One codec's mapped bitstream memory.
struct WriteStreamerCodecMemory {
  int mem_fd = -1;                    // descriptor of "/dev/mem" (read-only)
  const uint8_t* map_base = nullptr;  // mapping of WS_DEVMEM_MAP_SIZE bytes
  const uint8_t* region = nullptr;    // map_base + physical base
  uint32_t region_length = 0;         // bytes of the mapping from region on
};
// Maps the codec's bitstream memory: region query, open "/dev/mem" (through
// host_path) read-only, mmap WS_DEVMEM_MAP_SIZE bytes PROT_READ/MAP_PRIVATE
// from 0. 1 on success, 0 with the perror texts of the write streamer.
int WriteStreamer_MapBitstream(int codec, WriteStreamerCodecMemory* out);
void WriteStreamer_UnmapBitstream(WriteStreamerCodecMemory* memory);

// Real-time scheduling of the writer thread (parameter 6). Off by default on
// a host (a spinning real-time thread starves a small CI machine); the
// environment variable CAMERA_WS_REALTIME=1 or this call turns it on.
void WriteStreamer_AllowRealtime(int allow);

struct WriteStreamer;

struct WriteStreamerStatus {
  int32_t id;
  char state[256];
  int32_t instant_kbps;
  int32_t average_kbps;
  int32_t ready_count;
  int32_t ring_length;
  int32_t enqueue_rate;
  int32_t dma_rate;
  int32_t load_total;
  int32_t load_codec_read;
  int32_t load_write;
  int32_t load_release;
  char writer_types[256];
  char writers[WS_MAX_WRITERS][256];
  int32_t buffer_size;
};

WriteStreamer* WriteStreamer_Create(void* codec_system, uint32_t buffer_size, int uma, int use_sendfile,
                                    int ring_length);
int WriteStreamer_SetParam(WriteStreamer* ws, int id, int value);
int WriteStreamer_Start(WriteStreamer* ws);
int WriteStreamer_BlockReady(WriteStreamer* ws, const CodecBlock* block);
// Slot index 0..31, or -1.
int WriteStreamer_OpenBitstreamWriter(WriteStreamer* ws, const char* type, const int32_t* ids, int count,
                                      const char* name, uint32_t flags);
int WriteStreamer_CloseBitstreamWriter(WriteStreamer* ws, const char* type, const char* name);
int WriteStreamer_IsBitstreamWriterOpen(WriteStreamer* ws, const char* type, const char* name);
// Close request and bounded wait until the thread has closed the writer
// (polls every 1 ms for at most timeout_ms). 1 when closed; 0 when no such
// writer was open; -1 after a logged give-up.
int WriteStreamer_CloseBitstreamWriterWait(WriteStreamer* ws, const char* type, const char* name, int timeout_ms);
int WriteStreamer_CloseBitstreamWriterByIdx(WriteStreamer* ws, int index);
int WriteStreamer_SwitchFile(WriteStreamer* ws, int index, const char* new_name);
int WriteStreamer_SetStreamIds(WriteStreamer* ws, int index, const int32_t* ids, int count);
// Adds a writer type to the process-wide table (WS_MAX_TYPES entries, "jpeg"
// first, then the others in the order they were added; a lookup takes the
// entry of the name). Register a type before the first writer of it opens:
// the daemon's main does it before the threads start. 1 when the name is in
// the table with these operations (registering the same pair again is a
// no-op); 0 for a null or too long name (WS_TYPE_NAME_MAX - 1 characters at
// most), a name already taken by other operations, or a full table.
int WriteStreamer_RegisterWriterType(const char* name, const BitstreamWriterOps* ops);
int WriteStreamer_GetStatus(WriteStreamer* ws, WriteStreamerStatus* status, int quiet);
int WriteStreamer_CallHookAll(WriteStreamer* ws);
// Membership rule: id -1 belongs to every writer; otherwise the list must hold
// the id or 0 (first hit decides).
int WriteStreamer_StreamBelongsToWriter(const int32_t* ids, int32_t stream_id);

// Ends the thread (run state 3), closes the writers still open, unmaps the
// codec memory and frees the write streamer. The camera never calls it; tests
// and benchmarks do.
void WriteStreamer_Destroy(WriteStreamer* ws);

// Work that writers queue while they are called with the writer table locked
// and that must run without it (it may take locks that are held elsewhere
// while the table is wanted, like the codec command layer's): the write
// streamer's thread calls the hook after every delivery, outside the table
// lock. Null removes it.
using WriteStreamerAfterDelivery = void (*)();
void WriteStreamer_SetAfterDeliveryHook(WriteStreamerAfterDelivery hook);

// Number of low-rate reboot requests made by this process (the command runner
// records the commands; this lets in-process tests count them too).
uint32_t WriteStreamer_RebootRequests();

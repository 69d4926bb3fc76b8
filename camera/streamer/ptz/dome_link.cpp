// Dome controller link: the RS-485 direction line, packets with a byte-sum,
// and the controller's maintenance procedures.
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board_gpio.h"
#include "dome_line.h"
#include "dome_log.h"
#include "dome_seams.h"
#include "kandor_serial.h"

namespace {

constexpr int kDirectionPin = 5;
constexpr int kBlock = 128;
// 132 bytes on the line: a mark byte, two index bytes, 128 data bytes and the byte-sum.
constexpr int kBlockPacket = kBlock + 4;
// Sleeps between reads, not reads: 300 sleeps of 500 us give about 150 ms before a time-out, plus
// the time spent in the reads.
constexpr int kRecvWaits = 300;
constexpr int kMaxResends = 10;

// Ids up to 255 give 0x50 here; 300 gives 0x51, with 0x2C from id_low.
uint8_t id_high(int id) { return static_cast<uint8_t>(0x50 + id / 256); }
uint8_t id_low(int id) { return static_cast<uint8_t>(id % 256); }

// Sends bytes (the last one is filled with the byte-sum).
void send_summed(int fd, uint8_t* packet, int length) {
  packet[length - 1] = ptzctrl_byte_sum(packet, length - 1);
  ptzctrl_send_packet(fd, packet, length, 1);
}

}  // namespace

// The mutex is created on first use. It must be recursive: the procedures below hold it while
// ptzctrl_send_packet and ptzctrl_recv_packet lock it again.
std::recursive_mutex& ptzctrl_line_mutex() {
  static std::recursive_mutex m;
  return m;
}

// For example CA 00 00 02 sums to CC. A length of 0 gives 0.
uint8_t ptzctrl_byte_sum(const uint8_t* bytes, int length) {
  unsigned sum = 0;
  for (int i = 0; i < length; ++i) sum += bytes[i];
  return static_cast<uint8_t>(sum);
}

int ptzctrl_set_direction(int transmit) {
  // The order differs by direction. Before receive, the output is synced and given 1 ms, since
  // switching too early would cut off the last bytes; before sending, the pin is switched first
  // and then given 1 ms to settle.
  if (!transmit) {
    dome_line_sync();
    dome_line_sleep_us(1000);
  }
  if (gpio_set_level(kDirectionPin, transmit ? 1 : 0) != 0) return -1;
  if (transmit) dome_line_sleep_us(1000);
  return 0;
}

int ptzctrl_send_packet(int fd, const uint8_t* bytes, int length, int release) {
  uint8_t buffer[256];
  // The length is clamped to what fits the buffer. A null pointer or a length of 0 sends no bytes
  // but still switches the direction line.
  if (length < 0) length = 0;
  if (length > 255) length = 255;
  if (length > 0 && bytes)
    std::memcpy(buffer, bytes, static_cast<size_t>(length));
  else
    length = 0;
  DomeLineGuard guard(ptzctrl_line_mutex());
  ptzctrl_set_direction(1);
  serial_send(fd, buffer, length, 0);
  if (release) ptzctrl_set_direction(0);
  return 1;
}

// Collects partial reads until n bytes are there. Each read asks only for the missing bytes, so
// the buffer is never overrun, and a failed read counts as an empty one until the tries run out.
int ptzctrl_recv_packet(int fd, uint8_t* buffer, int n) {
  if (!buffer || n < 2 || n > 255) return -1;
  DomeLineGuard guard(ptzctrl_line_mutex());
  int count = 0;
  for (int tries = 0;; ++tries) {
    int got = serial_read(fd, buffer + count, n - count);
    if (got > 0) count += got;
    if (count >= n) {
      // The last byte is the sum of the n - 1 bytes before it. On a mismatch the bytes have
      // already been consumed, so a retry needs a new packet from the controller.
      uint8_t sum = ptzctrl_byte_sum(buffer, n - 1);
      if (sum != buffer[n - 1]) {
        PTZCTRL_LOG("check sum error.[%02X]:[%02X]", sum, buffer[n - 1]);
        return -2;
      }
      return count;
    }
    if (tries == kRecvWaits) {
      PTZCTRL_LOG("read time out error.[%02X]", count);
      return -1;
    }
    dome_line_sleep_us(500);
  }
}

// The index goes out as 16 bits, high byte first: 300 becomes 01 2C. In the transfers below, code
// 2 opens, 1 accepts a block and 3 closes.
int ptzctrl_send_ack(int fd, int index, int code) {
  uint8_t p[5] = {0xCA, static_cast<uint8_t>((index >> 8) & 0xFF), static_cast<uint8_t>(index & 0xFF),
                  static_cast<uint8_t>(code), 0};
  send_summed(fd, p, 5);
  return 1;
}

int ptzctrl_do_maintenance(int fd, int dome_id, int backup) {
  // Held from request to answer, so that no repeated move can go out while the reply is awaited.
  DomeLineGuard guard(ptzctrl_line_mutex());
  uint8_t p[5] = {0xFA, id_high(dome_id), id_low(dome_id), static_cast<uint8_t>(backup ? 0x48 : 0x47), 0};
  send_summed(fd, p, 5);
  uint8_t answer[4] = {};
  int rc = ptzctrl_recv_packet(fd, answer, 4);
  if (rc < 0 || answer[0] != 0xCC) {
    PTZCTRL_LOG("received packet error.[%02X]", rc < 0 ? 0 : answer[0]);
    return -1;
  }
  return 0;
}

// Asks only the controller to change. The speed of fd is left as it is, so the caller must change
// its own side after a 0.
int ptzctrl_change_baudrate(int fd, int dome_id, int baud) {
  if (baud != 38400) {
    PTZCTRL_LOG("Not Support Baudrate.[%d]", baud);
    return -1;
  }
  DomeLineGuard guard(ptzctrl_line_mutex());
  uint8_t p[7] = {0xFA, id_high(dome_id), id_low(dome_id), 0x1F, 0x34, 0x00, 0};
  send_summed(fd, p, 7);
  uint8_t answer[4] = {};
  if (ptzctrl_recv_packet(fd, answer, 4) < 0) {
    PTZCTRL_LOG("ACK ERROR");
    return -1;
  }
  if (answer[0] != 0xCC) {
    PTZCTRL_LOG("ACK ERROR[%d]", answer[0]);
    return -1;
  }
  // The caller gets control 100 ms after the accepted reply, which keeps its next traffic away
  // from the switch.
  dome_line_sleep_us(100000);
  return 0;
}

// Announces the block count, waits for the opening acknowledgement (code 2), then sends one block
// at a time and lets the reply code decide the next step. The line stays locked for the whole
// transfer, so other dome traffic waits.
int ptzctrl_upload_file(int fd, int dome_id, const char* path) {
  struct stat st;
  if (!path || stat(path, &st) != 0) {
    PTZCTRL_LOG("failed to get file information[%s]", path ? path : "");
    return -1;
  }
  const long long size = st.st_size;
  // Rounds up: 300 bytes make 2 full blocks and a third. An empty file makes 0 blocks, so only the
  // header is exchanged and the result is 0.
  const long long blocks = size / kBlock + (size % kBlock ? 1 : 0);
  if (blocks > 0xFFFF) {
    // Block indices and counts are 16-bit on the line.
    PTZCTRL_LOG("failed to get file information[%s]", path);
    return -1;
  }
  int file = open(path, O_RDWR | O_CLOEXEC);
  if (file < 0) {
    PTZCTRL_LOG("failed to open [%s]", path);
    return -1;
  }
  DomeLineGuard guard(ptzctrl_line_mutex());
  // Every error exit after the open goes through this, so the descriptor is closed exactly once.
  auto fail = [file] {
    close(file);
    return -1;
  };
  uint8_t header[6] = {
      0xC9, id_high(dome_id), id_low(dome_id), static_cast<uint8_t>(blocks >> 8), static_cast<uint8_t>(blocks & 0xFF),
      0};
  send_summed(fd, header, 6);
  uint8_t ack[5] = {};
  int rc = ptzctrl_recv_packet(fd, ack, 5);
  if (rc < 0) {
    PTZCTRL_LOG("failed to get ack of packet length[%d], count[%d]", rc, 5);
    return fail();
  }
  if (ack[0] != 0xCA) {
    PTZCTRL_LOG("packet header error[%02X:%02X]", 0xCA, ack[0]);
    return fail();
  }
  if (ack[3] != 2) {
    PTZCTRL_LOG("packet data error[%02X:%02X]", 2, ack[3]);
    return fail();
  }
  int resends = 0;
  for (long long i = 0; i < blocks;) {
    uint8_t packet[kBlockPacket];
    // Filling first gives the padding of a short last block: for a 300-byte file, block 2 holds 44
    // file bytes and 84 bytes of 0xFF.
    std::memset(packet, 0xFF, sizeof packet);
    packet[0] = 0x5A;
    packet[1] = static_cast<uint8_t>(i >> 8);
    packet[2] = static_cast<uint8_t>(i & 0xFF);
    // Each block is read at its own file position, so a resend repeats it.
    ssize_t got = pread(file, packet + 3, kBlock, static_cast<off_t>(i * kBlock));
    if (got < 0) {
      PTZCTRL_LOG("failed to open [%s]", path);
      return fail();
    }
    send_summed(fd, packet, kBlockPacket);
    rc = ptzctrl_recv_packet(fd, ack, 5);
    if (rc < 0) {
      PTZCTRL_LOG("cannot receive ack. receive len[%d:%d]", static_cast<int>(i), rc);
      return fail();
    }
    if (ack[0] != 0xCA) {
      PTZCTRL_LOG("packet header error[%02X:%02X]", 0xCA, ack[0]);
      return fail();
    }
    const int code = ack[3];
    // On a resend request i stays, so the same block is sent again. After ten in a row an eleventh
    // 0x81 is not caught here and fails below as a code other than 1.
    if (code == 0x81 && resends < kMaxResends) {
      ++resends;
      PTZCTRL_LOG("request packet resend[%d]", static_cast<int>(i));
      continue;
    }
    // Code 3 is the controller's closing answer. If the last block is answered with 1 instead, the
    // loop runs out and the result is the same.
    if (code == 3) {
      close(file);
      return 0;
    }
    if (code != 1) {
      PTZCTRL_LOG("failed to send data packet[%d:%d]", static_cast<int>(i), code);
      return fail();
    }
    // The limit counts per block, so an accepted block restores the full ten resends.
    resends = 0;
    ++i;
  }
  close(file);
  return 0;
}

// The reverse of the upload: this side opens with code 2, reads the block count, and acknowledges
// each block before the next is expected. There is no resend here; one bad or missing block ends
// the backup.
int ptzctrl_backup_file(int fd, int, const char* path) {
  if (!path) return -1;
  int file = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (file < 0) {
    PTZCTRL_LOG("failed to create [%s]", path);
    return -1;
  }
  // Removes the partial file, so a failed backup leaves nothing at path. An earlier file of that
  // name is already lost, because the open truncates it.
  auto fail = [file, path] {
    close(file);
    unlink(path);
    return -1;
  };
  DomeLineGuard guard(ptzctrl_line_mutex());
  ptzctrl_send_ack(fd, 0, 2);
  uint8_t header[6] = {};
  int rc = ptzctrl_recv_packet(fd, header, 6);
  if (rc < 0) {
    PTZCTRL_LOG("cannot receive error. Receive Len[%d]", rc);
    return fail();
  }
  if (header[0] != 0xC9) {
    PTZCTRL_LOG("received packet error.[%02X]", header[0]);
    return fail();
  }
  // High byte first: 01 and 2C give 300 blocks.
  const int blocks = header[3] << 8 | header[4];
  // With 0 blocks this stays 0, so the closing acknowledgement never carries index -1.
  const int last = blocks > 0 ? blocks - 1 : 0;
  ptzctrl_send_ack(fd, 0, 1);
  // Every block, the last one too, is checked and acknowledged; the last
  // block's acknowledgement is the closing one (code 3).
  for (int i = 0; i < blocks; ++i) {
    uint8_t packet[kBlockPacket];
    rc = ptzctrl_recv_packet(fd, packet, kBlockPacket);
    if (rc < 0) {
      PTZCTRL_LOG("cannot receive error.[%d]-[%d]-[%d]", i, last, rc);
      return fail();
    }
    // Whole blocks are written, padding included, so the file size is a multiple of 128: three
    // blocks give 384 bytes. A short write counts as a failure.
    if (write(file, packet + 3, kBlock) != kBlock) {
      PTZCTRL_LOG("failed to create [%s]", path);
      return fail();
    }
    // The last block is left out here because its acknowledgement is sent after the file has been
    // closed.
    if (i < last) ptzctrl_send_ack(fd, i, 1);
  }
  close(file);
  ptzctrl_send_ack(fd, last, 3);
  dome_line_sleep_us(100000);
  return 0;
}

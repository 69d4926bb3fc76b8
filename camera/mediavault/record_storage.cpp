// record_storage / hdd_api: where recordings live and how the card is prepared.
#include "storage.h"
#include "sysutil.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/hdreg.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "camlog.h"
#include "kandor_files.h"
#include "kandor_host.h"
#include "record_format.h"

// Prepares, checks, measures and empties the place recordings go to: the SD card (device type 0)
// or a network mount (any other type). create_storage works out how many record files fit and
// hands the count to strg_create_files, which lays out the folder; check_storage later verifies
// that layout and only then sets STRG_READY. The folder name comes from g_currset, so the
// functions that build, check and empty the folder must see the same value there. STRG_Check tries
// out a network target on a temporary mount before it is used, and part_disk writes a
// one-partition table to a raw device.
extern GlobalSetting g_currset;

namespace {

// check_storage requires each of these to exist in the record folder, and strg_create_files must
// therefore leave all of them behind. Adding a name here makes cards prepared without it fail the
// check.
const char* const kIndexFiles[] = {"version.info",          "rec.info",       "overwrite.info", "filecount.info",
                                   "timeindex_header.info", "timeindex.info", "calendar.info",  "eventlist_header.info",
                                   "eventlist.info"};

// Settings fields may fill their array with no terminator. The search stops at cap, so such a
// field yields exactly cap characters instead of reading past its end.
std::string bounded(const char* s, size_t cap) {
  const void* z = std::memchr(s, 0, cap);
  return std::string(s, z ? static_cast<const char*>(z) - s : cap);
}

int write_text(const std::string& host, const char* text) {
  int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return 0;
  int ok = rec_pwrite(fd, text, std::strlen(text), 0);
  // A delayed write error may surface only at close, so a failed close also turns the result to 0.
  if (close(fd) != 0) ok = 0;
  return ok;
}

bool read_text(const std::string& host, char* buf, size_t size) {
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // One byte is held back for the terminator. An empty file counts as unreadable, because r is 0.
  ssize_t r = read(fd, buf, size - 1);
  close(fd);
  if (r <= 0) return false;
  buf[r] = 0;
  return true;
}

bool exists(const std::string& host) {
  struct stat st;
  return stat(host.c_str(), &st) == 0;
}

// Network target mounting. On the camera the real calls; on a host nothing is
// mounted and the request is only recorded (the command log never gets a password).
int default_mount(int kind, const char* source, const char* target, const char* options) {
  // host_path("") is empty on the camera, so a non-empty result selects the branch that only
  // records the command.
  if (!host_path("").empty()) {
    std::string line = std::string("/bin/mount -t ") + (kind == 1 ? "cifs " : "nfs ") + source + " " + target;
    host_system(line.c_str());
    return 0;
  }
  if (kind == 1) return mount(source, target, "cifs", 0, options) == 0 ? 0 : errno;
  // NFS through the mount program, arguments passed as a vector (no shell).
  pid_t pid = fork();
  if (pid < 0) return errno;
  if (pid == 0) {
    execl("/bin/mount", "mount", "-t", "nfs", "-o", options, source, target, static_cast<char*>(nullptr));
    // _exit skips the exit handlers and stdio flushing the child inherited from the parent. Status
    // 127 reaches the caller as EIO.
    _exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait; without the retry the child's real exit status would be
  // missed.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : EIO;
}

int default_umount(const char* target) {
  if (!host_path("").empty()) {
    std::string line = std::string("/bin/umount ") + target;
    host_system(line.c_str());
    return 0;
  }
  return umount(target) == 0 ? 0 : errno;
}

// Both hooks return 0 or an errno value. STRG_Check tells EBUSY apart from other errors, so a
// replacement mounter must keep to that.
strg_mount_fn g_mount = default_mount;
strg_umount_fn g_umount = default_umount;

// Text that goes into a mount source: a host name or address, a share or export path.
bool mount_text_ok(const char* s, bool path) {
  if (!s || !*s || std::strlen(s) > 255) return false;
  for (const char* p = s; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // Only paths may hold a slash, a space or the dollar sign that ends hidden Windows share
    // names. Commas, colons and backslashes are refused because they would change how the source
    // is split.
    bool ok = std::isalnum(c) || c == '.' || c == '-' || c == '_' || (path && (c == '/' || c == '$' || c == ' '));
    if (!ok) return false;
  }
  return !std::strstr(s, "..");
}

// A comma would end the value and start a new mount option, so it is refused along with control
// characters. An empty string passes; null does not.
bool credential_ok(const char* s) {
  if (!s || std::strlen(s) > 63) return false;
  for (const char* p = s; *p; ++p)
    if (*p == ',' || static_cast<unsigned char>(*p) < 0x20) return false;
  return true;
}

int g_rrpart_tries = 0;  // over the life of the process

}  // namespace

void strg_set_mounter(strg_mount_fn mount_fn, strg_umount_fn umount_fn) {
  g_mount = mount_fn ? mount_fn : default_mount;
  g_umount = umount_fn ? umount_fn : default_umount;
}

bool strg_folder_name_ok(const char* name) {
  if (!name) return false;
  size_t n = std::strlen(name);
  if (n == 0 || n > REC_FOLDER_NAME_LEN) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (!std::isalnum(c) && c != '_' && c != '-') return false;
  }
  return true;
}

// Accepts exactly one folder directly below REC_ROOT and returns it without trailing slashes:
// REC_ROOT/abc// becomes REC_ROOT/abc, while REC_ROOT/abc/x gives an empty string because a folder
// name cannot contain a slash. Callers must treat the empty result as having no usable folder.
std::string strg_record_dir(const StorageInfo* info) {
  if (!info) return "";
  std::string d = bounded(info->record_dir, sizeof info->record_dir);
  std::string root = std::string(REC_ROOT) + "/";
  if (d.compare(0, root.size(), root) != 0) return "";
  std::string name = d.substr(root.size());
  while (!name.empty() && name.back() == '/') name.pop_back();
  if (!strg_folder_name_ok(name.c_str())) return "";
  return root + name;
}

// Only a ready storage can turn bad; other states stay as they are. STRG_GetInfo still counts a
// bad storage as usable.
int STRG_SetBad(StorageInfo* info) {
  if (info && info->status == STRG_READY) info->status = STRG_BAD;
  return 1;
}

// Returns a copy made while the lock is held, so the caller can read it afterwards without
// locking.
RecordSetting STRG_RecordSetting() {
  std::lock_guard lk(STRG_SettingLock());
  return g_currset.record;
}

int STRG_GetInfo(StorageInfo* info, int with_sizes, const RecordSetting* record) {
  if (!info || !record) return 0;
  StorageInfo img;
  // The local copy is taken before info is cleared, so the call still works when info points at
  // the storage inside record.
  std::memcpy(&img, &record->storage, sizeof img);
  std::memset(info, 0, sizeof *info);
  info->info_word = img.info_word;
  info->device_type = img.device_type;
  info->status = img.status;
  info->sd_removed = img.sd_removed;
  std::memcpy(info->record_dir, img.record_dir, sizeof info->record_dir);
  std::memcpy(info->copied_text, img.copied_text, sizeof info->copied_text);
  info->file_count = img.file_count;
  info->file_size = img.file_size;
  info->net_capacity_gib = img.net_capacity_gib;
  // The result reports usability, not whether info was filled: with 0 the copied fields are still
  // set, but the free, used and percent values stay zero.
  bool usable = info->status == STRG_READY || info->status == STRG_BAD;
  if (with_sizes) {
    uint64_t total = img.total_kib;
    info->total_kib = total;
    if (usable) {
      if (info->device_type == 0 && access(host_path(STRG_SD_DEVICE).c_str(), F_OK) != 0) {
        std::fprintf(stderr, "(STRG_GetInfo #WEB)  %s access  Failed !!  \n\n", STRG_SD_DEVICE);
        sync();
        return 0;
      }
      std::string dir = strg_record_dir(info);
      uint64_t free_kib = dir.empty() ? 0 : RAPI_GetFreeSize(dir.c_str(), total, info->file_count, info->file_size);
      // Capping free at total keeps the unsigned subtraction below from wrapping. With total 1000
      // and free 250, used is 750 and used_percent is 75.
      if (free_kib > total) free_kib = total;
      info->free_kib = free_kib;
      info->used_kib = total - free_kib;
      info->used_percent = total ? static_cast<float>(double(info->used_kib) / double(total) * 100.0) : 0.0f;
      info->bad_percent = info->status == STRG_BAD ? 100.0f : 0.0f;
    }
  }
  return usable ? 1 : 0;
}

int STRG_Check(int type, const char* address, const char* path, uint32_t size_gib, const char* user,
               const char* password) {
  if (type != 1 && type != 2) return 0;
  if (!mount_text_ok(address, false) || !mount_text_ok(path, true)) return 0;
  std::string target = host_path(STRG_TEMP_MOUNT);
  host_make_parent_dirs(target + "/x");
  int r;
  if (type == 1) {
    if (!credential_ok(user) || !credential_ok(password)) return 0;
    std::string source = std::string("\\\\") + address + "\\" + path;
    std::string options = std::string("username=") + user + ",password=" + password + ",nounix";
    r = g_mount(1, source.c_str(), target.c_str(), options.c_str());
    // The option string holds the password, so it is overwritten as soon as the mount call
    // returns.
    std::fill(options.begin(), options.end(), '\0');
  } else {
    std::string source = std::string(address) + ":" + path;
    r = g_mount(2, source.c_str(), target.c_str(), "nolock,tcp");
  }
  // EBUSY goes on to the probe, as the target may already be mounted; any other error ends the
  // check.
  if (r != 0 && r != EBUSY) {
    g_umount(target.c_str());
    return 0;
  }
  int ok = 0;
  // Creating a file proves the share is writable, which a successful mount alone does not show.
  std::string probe = target + "/temp_file";
  int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) {
    struct statvfs vs;
    if (fstatvfs(fd, &vs) == 0) {
      uint64_t avail = uint64_t(vs.f_bavail) * vs.f_bsize;
      // One GiB is demanded on top of the requested size: for size_gib 10 the share must offer 11
      // GiB, or 11811160064 bytes.
      ok = avail >= (uint64_t(size_gib) + 1) * 1073741824ull ? 1 : 0;
    }
    close(fd);
    unlink(probe.c_str());
  }
  g_umount(target.c_str());
  return ok;
}

// Writes "01 01 00". check_storage insists on the first two numbers being 1 and calls this again
// when the third is not 0.
int create_version_info() {
  const RecordSetting& rs = g_currset.record;
  std::string name = bounded(rs.device_folder, REC_FOLDER_NAME_LEN);
  if (!strg_folder_name_ok(name.c_str())) return 0;
  std::string dir = std::string(REC_ROOT) + "/" + name;
  char text[16];
  std::snprintf(text, sizeof text, "%02d %02d %02d", 1, 1, 0);
  return write_text(rec_path(dir.c_str(), "version.info"), text);
}

int get_sd_card_size(StorageInfo* info) {
  if (!info) return 0;
  struct statvfs vs;
  if (statvfs(host_path(REC_ROOT).c_str(), &vs) != 0) {
    std::fprintf(stderr, "statfs() call ERROR ");
    return 0;
  }
  // Dividing the block size first gives KiB per block: 4096-byte blocks count as 4 KiB each.
  uint64_t total = uint64_t(vs.f_blocks) * (vs.f_bsize / 1024);
  uint64_t avail = uint64_t(vs.f_bavail) * (vs.f_bsize / 1024);
  // With no blocks or none available, total_kib keeps its earlier value and the result is 0.
  if (total && avail) {
    info->total_kib = total;
    return 1;
  }
  std::fprintf(stderr, "%s f_blocks=%d, f_bavail=%d, f_bsize=%d, totalsize=%d, freesize=%d \n\n",
               total ? "(22)" : "(11)", int(vs.f_blocks), int(vs.f_bavail), int(vs.f_bsize), int(total), int(avail));
  return 0;
}

// Builds the layout in an order that exposes an interrupted run: version.info comes after the
// record files and the zeroed indexes, so stopping earlier in an empty folder leaves check_storage
// without a file it needs. The counts in info are set only after everything has been written.
int strg_create_files(StorageInfo* info, uint32_t n) {
  if (!info) return 0;
  if (n < 2) {
    CAM_ERR("MediaVault", "record_storage", "(create_storage #) %u record files: a card needs at least 2\n", n);
    return 0;
  }
  std::string name = bounded(g_currset.record.device_folder, REC_FOLDER_NAME_LEN);
  if (name.empty()) name = REC_DEFAULT_FOLDER;
  if (!strg_folder_name_ok(name.c_str())) return 0;
  std::string dir = std::string(REC_ROOT) + "/" + name;
  const char* d = dir.c_str();
  std::string marker = std::string(REC_ROOT) + "/" + REC_MARKER;
  host_make_parent_dirs(host_path(marker.c_str()));
  if (sys_touch(marker.c_str()) != 0) return 0;
  // An existing folder is reused, which lets a card be prepared again after delete_storage, since
  // that leaves the folder in place.
  if (mkdir(host_path(d).c_str(), 0755) != 0 && errno != EEXIST) return 0;
  std::snprintf(info->record_dir, sizeof info->record_dir, "%s", d);
  if (!RAPI_WriteRecInfo(d, 1, 1)) return 0;
  for (uint32_t i = 1; i <= n; ++i) {
    std::string f = dir + "/" + std::to_string(i) + ".rec";
    if (sys_makefile(f.c_str(), int64_t(REC_FILE_SIZE)) != 0) return 0;
  }
  {
    // A zero header in file 1 means a block count of 0, so the first RW_WriteData starts it as a
    // fresh file. The other files get an emptied header when rotation enters them.
    int fd = RAPI_OpenRecFile(d, 1);
    if (fd < 0) return 0;
    static const RecFileHeader zero{};
    int ok = rec_pwrite(fd, &zero, sizeof zero, 0);
    close(fd);
    if (!ok) return 0;
  }
  if (!write_text(rec_path(d, "filecount.info"), std::to_string(n).c_str())) return 0;
  struct {
    const char* name;
    uint64_t size;
  } zeros[] = {{"overwrite.info", 4},
               {"timeindex_header.info", 4},
               {"timeindex.info", REC_TIMEINDEX_SIZE},
               {"calendar.info", REC_CALENDAR_SIZE},
               {"eventlist_header.info", 8},
               {"eventlist.info", REC_EVENTLIST_SIZE}};
  for (auto& z : zeros)
    if (sys_makefile((dir + "/" + z.name).c_str(), int64_t(z.size)) != 0) return 0;
  if (!create_version_info()) return 0;
  // check_storage reads this back only for network storage, where it supplies the total size.
  if (!write_text(rec_path(d, "capacity.info"), std::to_string(info->net_capacity_gib).c_str())) return 0;
  sync();
  info->file_count = n;
  info->file_size = static_cast<uint32_t>(REC_FILE_SIZE);
  if (info->device_type == 0) get_sd_card_size(info);
  return 1;
}

int create_storage(StorageInfo* info) {
  if (!info) return 0;
  uint64_t n;
  if (info->device_type != 0) {
    // Eight files per GiB, less one held in reserve: 10 GiB gives 79. Zero is tested first because
    // n is unsigned and would wrap.
    n = uint64_t(info->net_capacity_gib) * 8;
    n = n ? n - 1 : 0;
  } else {
    struct statvfs vs;
    if (statvfs(host_path(REC_ROOT).c_str(), &vs) != 0) return 0;
    uint64_t kib = uint64_t(vs.f_bavail) * vs.f_bsize / 1024;
    // One file per 128 MiB available, again less one: 1048576 KiB free gives 8, so 7 files are
    // made.
    n = kib / 131072;
    n = n ? n - 1 : 0;
  }
  // check_storage and RW_Init reject counts above 0xFFFF, so this limit must stay in step with
  // theirs.
  if (n > 0xFFFF) n = 0xFFFF;  // far beyond any card; keeps the loop bounded
  return strg_create_files(info, static_cast<uint32_t>(n));
}

int check_storage(StorageInfo* info) {
  if (!info) return 0;
  // A failed check leaves status 1 for the SD card and 0 for network storage. Fields changed
  // before the failure, such as record_dir, are not restored.
  auto fail = [&] {
    info->status = info->device_type == 0 ? 1 : 0;
    return 0;
  };
  // Exactly one entry named like the marker in the record root.
  {
    DIR* dp = opendir(host_path(REC_ROOT).c_str());
    if (!dp) return fail();
    int markers = 0;
    while (dirent* e = readdir(dp))
      if (std::strcmp(e->d_name, REC_MARKER) == 0) ++markers;
    closedir(dp);
    if (markers != 1) return fail();
  }
  std::string name = bounded(g_currset.record.device_folder, REC_FOLDER_NAME_LEN);
  std::string dir = std::string(REC_ROOT) + "/" + name;
  struct stat st;
  if (!strg_folder_name_ok(name.c_str()) || stat(host_path(dir.c_str()).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    std::string dflt = std::string(REC_ROOT) + "/" + REC_DEFAULT_FOLDER;
    if (stat(host_path(dflt.c_str()).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail();
    // Falling back to the default folder also changes the live setting, so create_version_info and
    // delete_storage work on that same folder from then on.
    std::memset(g_currset.record.device_folder, 0, sizeof g_currset.record.device_folder);
    std::memcpy(g_currset.record.device_folder, REC_DEFAULT_FOLDER, REC_FOLDER_NAME_LEN);
    dir = dflt;
  }
  std::memset(info->record_dir, 0, sizeof info->record_dir);
  std::snprintf(info->record_dir, sizeof info->record_dir, "%s", dir.c_str());
  const char* d = dir.c_str();
  for (const char* f : kIndexFiles)
    if (!exists(rec_path(d, f))) return fail();
  char buf[64];
  int a = 0, b = 0, c = 0;
  if (!read_text(rec_path(d, "version.info"), buf, sizeof buf) || std::sscanf(buf, "%d %d %d", &a, &b, &c) != 3 ||
      a != 1 || b != 1)
    return fail();
  if (c != 0 && !create_version_info()) return fail();
  long n = 0;
  if (!read_text(rec_path(d, "filecount.info"), buf, sizeof buf) || std::sscanf(buf, "%ld", &n) != 1 || n < 2 ||
      n > 0xFFFF)
    return fail();
  // Files are created in ascending order, so finding the first and the last stands in for testing
  // every one.
  if (!exists(rec_file_path(d, 1)) || !exists(rec_file_path(d, static_cast<int>(n)))) return fail();
  if (info->device_type != 0) {
    long gib = 0;
    // A missing or unreadable capacity.info does not fail the check; total_kib simply keeps its
    // earlier value.
    if (read_text(rec_path(d, "capacity.info"), buf, sizeof buf) && std::sscanf(buf, "%ld", &gib) == 1 && gib > 0)
      info->total_kib = uint64_t(gib) * 1048576;
  } else {
    get_sd_card_size(info);
  }
  info->file_count = static_cast<uint32_t>(n);
  info->file_size = static_cast<uint32_t>(REC_FILE_SIZE);
  info->status = STRG_READY;
  info->sd_removed = 0;
  return 1;
}

int delete_storage() {
  std::string name = bounded(g_currset.record.device_folder, REC_FOLDER_NAME_LEN);
  // An empty name would make the path REC_ROOT itself, and the loop would then unlink files there.
  // A refused name still returns 1.
  if (!strg_folder_name_ok(name.c_str())) return 1;
  std::string dir = host_path((std::string(REC_ROOT) + "/" + name).c_str());
  if (DIR* dp = opendir(dir.c_str())) {
    while (dirent* e = readdir(dp)) {
      if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
      // unlink does not remove directories, so subfolders stay, as do the folder itself and the
      // marker in REC_ROOT.
      unlink((dir + "/" + e->d_name).c_str());
    }
    closedir(dp);
  }
  return 1;
}

// Counts 512-byte units whatever the device's own sector size. The ioctl fails on an image file,
// whose length is used instead: 1048576 bytes give 2048. 0 means unknown.
uint64_t disk_get_sectors(int fd) {
  unsigned long sectors = 0;
  if (ioctl(fd, BLKGETSIZE, &sectors) == 0) return sectors;
  struct stat st;
  if (fstat(fd, &st) == 0 && st.st_size > 0) return uint64_t(st.st_size) / 512;
  return 0;
}

// Returns -1 when the state cannot be read, so testing for nonzero alone would mix up failure and
// read-only.
int disk_get_readonly(int fd) {
  int ro = 0;
  if (ioctl(fd, BLKROGET, &ro) != 0) return -1;
  std::fprintf(stderr, "BLKROGET = %d (get read-only status (0 = read_write)) \n\n", ro);
  return ro;
}

int part_disk(int fd, uint32_t size_sectors) {
  if (fd < 0 || size_sectors == 0) return 0;
  int ss = 512;
  // The sector must fit the 2048-byte buffer and be a multiple of 512; any other answer falls back
  // to 512.
  if (ioctl(fd, BLKSSZGET, &ss) != 0 || ss <= 0 || ss > 2048 || ss % 512) ss = 512;
  if (ss != 512) std::printf("Note: sector size is %d (not %d)\n", ss, 512);
  uint64_t dev = disk_get_sectors(fd);
  uint64_t per = uint64_t(ss) / 512;
  uint64_t heads = 1, spt = dev / per, cyl = 1;
  struct hd_geometry geo {};
  if (ioctl(fd, HDIO_GETGEO, &geo) == 0 && geo.heads && geo.sectors) {
    heads = geo.heads;
    spt = geo.sectors;
    cyl = dev / (heads * spt) / per;
  }
  (void)cyl;
  if (spt == 0) spt = 1;
  // The partition starts at sector 63. On a 1000-sector device with 512-byte sectors, 937 sectors
  // just fit and 938 do not. A device of unknown size skips this test.
  if (uint64_t(63) + size_sectors > dev / per && dev) {
    CAM_ERR("MediaVault", "hdd_api", "(part_disk #) partition of %u sectors does not fit the device\n", size_sectors);
    return 0;
  }
  // CHS triple of an LBA; values past the CHS range take the conventional maximum.
  auto chs = [&](uint64_t lba, uint8_t* out) {
    uint64_t s = lba % spt + 1, h = (lba / spt) % heads, c = lba / spt / heads;
    if (c > 1023 || h > 254 || s > 63) {
      c = 1023;
      h = 254;
      s = 63;
    }
    out[0] = static_cast<uint8_t>(h);
    // The cylinder has ten bits: its top two share this byte with the sector number and the low
    // eight follow in the next. Cylinder 677 (0x2A5) puts 0x80 here and 0xA5 there.
    out[1] = static_cast<uint8_t>((s & 0x3F) | ((c >> 2) & 0xC0));
    out[2] = static_cast<uint8_t>(c & 0xFF);
  };
  uint8_t buf[2048] = {};
  buf[510] = 0x55;
  buf[511] = 0xAA;
  // An empty table carrying only the signature is written first, and the partition entry follows
  // in a second write of the same sector.
  if (!rec_pwrite(fd, buf, size_t(ss), 0)) return 0;
  uint8_t* e = buf + 446;
  e[0] = 0;
  chs(63, e + 1);
  e[4] = 0x83;
  chs(uint64_t(63) + size_sectors - 1, e + 5);
  uint32_t start = 63;
  // The field begins at byte 454, which is not aligned for a 32-bit store, hence memcpy. The bytes
  // go out in CPU order, so this relies on a little-endian CPU.
  std::memcpy(e + 8, &start, 4);
  std::memcpy(e + 12, &size_sectors, 4);
  if (!rec_pwrite(fd, buf, size_t(ss), 0)) return 0;
  sync();
  host_sleep_us(2000000);
  // The kernel can refuse to reread the table while the device is in use, hence the retries. The
  // counter is shared by all calls in the process and successful attempts use it up too; the
  // outcome does not affect the return value.
  while (g_rrpart_tries < 5) {
    ++g_rrpart_tries;
    if (ioctl(fd, BLKRRPART, nullptr) == 0) break;
    host_sleep_us(1000);
  }
  sync();
  host_sleep_us(2000000);
  return 1;
}

// Storage management: partitioning an image file (read back with sfdisk),
// creating and checking the device folder on file systems of known size,
// the StorageInfo sizes and the network target test.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>

#include "rec_test_util.h"
#include "peer_check.h"

using namespace rt;

GlobalSetting g_currset;

namespace {

TEST(Storage, PartDiskWritesOneLinuxPartitionFromSector63) {
  Card card(2, false);
  host_clock_override(utc(2013, 11, 5, 10, 0, 0) * 1000000);  // the 2-s waits pass at once
  std::string img = card.root + "/card.img";
  int fd = open(img.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 1ll << 30), 0);
  uint32_t size = uint32_t((1ull << 30) / 512 - 63);
  EXPECT_EQ(disk_get_sectors(fd), (1ull << 30) / 512);
  ASSERT_EQ(part_disk(fd, size), 1);
  EXPECT_EQ(part_disk(fd, size + 1), 0);  // does not fit the device
  close(fd);
  int rc = -1;
  std::string dump = shell_out("sfdisk --dump '" + img + "' 2>&1", &rc);
  ASSERT_EQ(rc, 0) << dump;
  EXPECT_NE(dump.find("label: dos"), std::string::npos) << dump;
  EXPECT_NE(dump.find("start=          63, size=     2097089, type=83"), std::string::npos) << dump;
  EXPECT_EQ(shell_out("stat -c %s '" + img + "'"), "1073741824\n");
  std::string verify = shell_out("sfdisk --verify '" + img + "' 2>&1", &rc);
  EXPECT_EQ(rc, 0) << verify;
}

// create_storage on a tmpfs of a given size, in a child with its own mount
// namespace. Returns the child's verdict: 0 as expected, 77 when mounting is
// not possible here, other values on a mismatch.
int in_sized_fs(const std::string& root, const char* size, uint32_t want_files) {
  pid_t pid = fork();
  if (pid == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(77);
    std::string rec = root + "/mnt/sd/record";
    std::string opts = std::string("size=") + size;
    if (mount("tmpfs", rec.c_str(), "tmpfs", 0, opts.c_str()) != 0) _exit(77);
    StorageInfo info{};
    int made = create_storage(&info);
    if (want_files < 2) _exit(made == 0 ? 0 : 10);
    if (made != 1 || info.file_count != want_files) _exit(11);
    std::string d = rec + "/CARD01/";
    std::string sizes = shell_out("cd '" + d + "' && stat -c '%n %s' 1.rec " + std::to_string(want_files) +
                                  ".rec calendar.info timeindex.info eventlist.info eventlist_header.info "
                                  "timeindex_header.info overwrite.info rec.info");
    std::string want = "1.rec 134217728\n" + std::to_string(want_files) +
                       ".rec 134217728\ncalendar.info 68963840\ntimeindex.info 6656\neventlist.info 1048576\n"
                       "eventlist_header.info 8\ntimeindex_header.info 4\noverwrite.info 4\nrec.info 32\n";
    if (sizes != want) {
      std::fprintf(stderr, "%s", sizes.c_str());
      _exit(12);
    }
    if (access((d + (std::to_string(want_files + 1) + ".rec")).c_str(), F_OK) == 0) _exit(13);
    // The card's total from the file system, as stat -f gives it.
    std::string st = shell_out("stat -f -c '%b %S' '" + rec + "'");
    unsigned long long blocks = 0, bsize = 0;
    std::sscanf(st.c_str(), "%llu %llu", &blocks, &bsize);
    if (info.total_kib != blocks * (bsize / 1024)) _exit(14);
    StorageInfo chk{};
    if (check_storage(&chk) != 1 || chk.status != STRG_READY || chk.file_count != want_files) _exit(15);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct SizeCase {
  const char* size;
  uint32_t files;
};

class CreateStorage : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CreateStorage, FileCountFromTheAvailableSpace) {
  Card card(2, false);
  int r = in_sized_fs(card.root, GetParam().size, GetParam().files);
  if (r == 77) PEER_MISSING("no private mount namespace here");
  EXPECT_EQ(r, 0);
}

// 7 GiB available -> 7340032 KiB / 131072 - 1 = 55 files; 700 MiB -> 4;
// 300 MiB would give one file, which cannot rotate: refused.
INSTANTIATE_TEST_SUITE_P(Sizes, CreateStorage,
                         ::testing::Values(SizeCase{"7g", 55}, SizeCase{"700m", 4}, SizeCase{"300m", 1}));

TEST(Storage, NetworkTargetOf10GiBGets79Files) {
  Card card(2, false);
  StorageInfo info{};
  info.device_type = 1;
  info.net_capacity_gib = 10;
  ASSERT_EQ(create_storage(&info), 1);
  EXPECT_EQ(info.file_count, 79u);
  EXPECT_EQ(shell_out("stat -c %s '" + card.dir + "/79.rec'"), "134217728\n");
  EXPECT_EQ(shell_out("cat '" + card.dir + "/capacity.info'"), "10");
  EXPECT_EQ(card.check("fresh_card_79.py"), 0);
  // Sparse: the files take almost nothing.
  std::string du = shell_out("du -sk '" + card.dir + "' | cut -f1");
  EXPECT_LT(std::stoll(du), 20000);
}

TEST(Storage, CheckAdoptsTheDefaultFolderAndFailsOnMissingFiles) {
  Card card(3);
  StorageInfo info{};
  info.device_type = 1;
  EXPECT_EQ(check_storage(&info), 1);
  EXPECT_STREQ(info.record_dir, "/mnt/sd/record/CARD01");
  EXPECT_EQ(info.file_count, 3u);
  // Configured folder missing, "000000000000" present: adopted.
  ASSERT_EQ(rename(card.dir.c_str(), (card.root + "/mnt/sd/record/000000000000").c_str()), 0);
  std::memcpy(g_currset.record.device_folder, "NOSUCHFOLDER", 12);
  EXPECT_EQ(check_storage(&info), 1);
  EXPECT_EQ(std::string(g_currset.record.device_folder, 12), "000000000000");
  EXPECT_STREQ(info.record_dir, "/mnt/sd/record/000000000000");
  // A missing index file fails the check: status 0 for a network target, 1 for SD.
  unlink((card.root + "/mnt/sd/record/000000000000/eventlist.info").c_str());
  EXPECT_EQ(check_storage(&info), 0);
  EXPECT_EQ(info.status, 0u);
  info.device_type = 0;
  EXPECT_EQ(check_storage(&info), 0);
  EXPECT_EQ(info.status, 1u);
  // A second marker-like entry is not "exactly one".
  unlink((card.root + "/mnt/sd/record/Rekkon.exe").c_str());
  EXPECT_EQ(check_storage(&info), 0);
}

TEST(Storage, VersionWithNonZeroThirdNumberIsRewritten) {
  Card card(2);
  FILE* f = std::fopen((card.dir + "/version.info").c_str(), "w");
  std::fputs("01 01 07", f);
  std::fclose(f);
  StorageInfo info{};
  EXPECT_EQ(check_storage(&info), 1);
  EXPECT_EQ(shell_out("cat '" + card.dir + "/version.info'"), "01 01 00");
  f = std::fopen((card.dir + "/version.info").c_str(), "w");
  std::fputs("02 01 00", f);
  std::fclose(f);
  EXPECT_EQ(check_storage(&info), 0);
}

TEST(Storage, GetInfoSizesAndBadState) {
  Card card(4);
  StorageInfo info{};
  g_currset.record.storage.total_kib = 4 * 131072;
  EXPECT_EQ(STRG_GetInfo(&info, 1, &g_currset.record), 1);
  // Fresh card: "rec.info" 1 and 1, no block: everything free.
  EXPECT_EQ(info.free_kib, 4u * 131072);
  EXPECT_EQ(info.bad_percent, 0.0f);
  g_currset.record.storage.status = STRG_BAD;
  EXPECT_EQ(STRG_GetInfo(&info, 1, &g_currset.record), 1);
  EXPECT_EQ(info.bad_percent, 100.0f);
  g_currset.record.storage.status = 2;
  EXPECT_EQ(STRG_GetInfo(&info, 1, &g_currset.record), 0);
  // An SD card whose device node is missing.
  g_currset.record.storage.status = STRG_READY;
  unlink((card.root + "/dev/mmcblk0").c_str());
  EXPECT_EQ(STRG_GetInfo(&info, 1, &g_currset.record), 0);
  EXPECT_EQ(STRG_GetInfo(&info, 0, &g_currset.record), 1);
  // A record directory outside the record root is not used.
  std::snprintf(g_currset.record.storage.record_dir, 64, "/etc/../mnt/sd/record/CARD01");
  EXPECT_EQ(strg_record_dir(&g_currset.record.storage), "");
  StorageInfo s{};
  STRG_SetBad(&s);
  EXPECT_EQ(s.status, 0u);
  s.status = 3;
  STRG_SetBad(&s);
  EXPECT_EQ(s.status, 6u);
}

struct Mounted {
  int kind;
  std::string source, options;
};
std::vector<Mounted> g_mounts;
int fake_mount(int kind, const char* source, const char*, const char* options) {
  g_mounts.push_back({kind, source, options});
  return 0;
}
int fake_umount(const char*) { return 0; }

TEST(Storage, NetworkTargetCheckRefusesOptionInjection) {
  Card card(2, false);
  strg_set_mounter(fake_mount, fake_umount);
  g_mounts.clear();
  EXPECT_EQ(STRG_Check(1, "10.0.0.9", "share", 1, "user", "pa,ss"), 0);  // a comma would add options
  EXPECT_EQ(STRG_Check(1, "10.0.0.9", "share", 1, "us,er", "pass"), 0);
  EXPECT_EQ(STRG_Check(2, "host;reboot", "/export", 1, "", ""), 0);
  EXPECT_EQ(STRG_Check(3, "10.0.0.9", "share", 1, "u", "p"), 0);
  EXPECT_TRUE(g_mounts.empty());
  // The mount point is a plain directory here: its file system has room for 1 GiB.
  EXPECT_EQ(STRG_Check(1, "10.0.0.9", "share", 1, "user", "pass"), 1);
  ASSERT_EQ(g_mounts.size(), 1u);
  EXPECT_EQ(g_mounts[0].source, "\\\\10.0.0.9\\share");
  EXPECT_EQ(g_mounts[0].options, "username=user,password=pass,nounix");
  EXPECT_EQ(STRG_Check(2, "10.0.0.9", "/export/cam", 1, "", ""), 1);
  EXPECT_EQ(g_mounts[1].source, "10.0.0.9:/export/cam");
  EXPECT_EQ(g_mounts[1].options, "nolock,tcp");
  EXPECT_EQ(STRG_Check(2, "10.0.0.9", "/export/cam", 1u << 30, "", ""), 0);  // not enough room
  strg_set_mounter(nullptr, nullptr);
}

}  // namespace

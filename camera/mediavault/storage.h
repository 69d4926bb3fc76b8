// Record storage: the StorageInfo of RecordSetting with sizes, the network
// target test, creating and checking the device folder, the bad mark, and
// partitioning a card. Results 1 / 0.
#pragma once
#include <cstdint>
#include <string>

#include "global_setting.h"

constexpr uint32_t STRG_READY = 3, STRG_BAD = 6;
constexpr const char* STRG_SD_DEVICE = "/dev/mmcblk0";
constexpr const char* STRG_TEMP_MOUNT = "/mnt/sd/temp";

int STRG_GetInfo(StorageInfo* info, int with_sizes, const RecordSetting* record);
// The record section of the process's GlobalSetting, copied under the
// settings lock (the streamer's main thread rewrites it on setting messages).
RecordSetting STRG_RecordSetting();
int STRG_SetBad(StorageInfo* info);
int STRG_Check(int type, const char* address, const char* path, uint32_t size_gib, const char* user,
               const char* password);
int create_storage(StorageInfo* info);
int check_storage(StorageInfo* info);
int delete_storage();
int create_version_info();
int get_sd_card_size(StorageInfo* info);
int part_disk(int fd, uint32_t size_sectors);
// Device size in 512-byte sectors (from the device, else the file size); 0 when unknown.
uint64_t disk_get_sectors(int fd);
// Read-only state of the device (0 read-write); -1 when it cannot be read.
int disk_get_readonly(int fd);

// The device folder of a StorageInfo as a camera path, checked to lie inside
// the record root ("" when the path is missing or leaves it).
std::string strg_record_dir(const StorageInfo* info);
// A device folder name fit for the card: 1-12 characters, letters, digits, "_" or "-".
bool strg_folder_name_ok(const char* name);
// Creating with a given number of record files (create_storage computes it);
// fewer than two files are refused.
int strg_create_files(StorageInfo* info, uint32_t file_count);

// Mounting a network target for STRG_Check. kind 1 CIFS (source "\\addr\path",
// options carry the credentials), 2 NFS (source "addr:path", options "nolock,tcp").
// 0 on success, EBUSY when already mounted, another errno on failure.
using strg_mount_fn = int (*)(int kind, const char* source, const char* target, const char* options);
using strg_umount_fn = int (*)(const char* target);
void strg_set_mounter(strg_mount_fn mount_fn, strg_umount_fn umount_fn);

// Codec hardware layer on the virtual chip: start-up and its failure paths,
// clocks from "/tmp/sysclk", the register script, GPIO, the board slots and
// the encoder preset tables.
#include <fcntl.h>
#include <sys/stat.h>

#include "codec_objects.h"
#include "codec_protocol.h"
#include "codec_sdk.h"
#include "codec_test_env.h"
#include "fake_log.h"
#include "firmware_tap.h"
#include "mware.h"

namespace {

using codec_test::CodecEnv;
using codec_test::read_text;
using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

// Adds nothing to CodecEnv but a suite name. The chip is not started here: the tests call hal_Init
// themselves, so they can first place files, change the configuration or capture output.
class Hal : public CodecEnv {};

TEST_F(Hal, StartsTheChipAndItsController) {
  CaptureStderr();
  ASSERT_EQ(hal_Init(), 0);
  std::string err = GetCapturedStderr();
  // The banner goes to standard error, so the capture has to begin before hal_Init. Just the start
  // of the line is compared, as build text follows it.
  EXPECT_TRUE(contains(err, "\nCodec Reference Skeleton Application (built on ")) << err;
  ASSERT_NE(hal_GetSystemControl(), nullptr);
  ASSERT_NE(hal_GetMediaware(), nullptr);
  EXPECT_EQ(hal_GetSystemControl()->head.object_id, 1u);
  EXPECT_EQ(hal_GetChipId(0), VChipConfig{}.chip_id);
  EXPECT_EQ(hal_GetChipId(1), 0u);
  uint32_t clocks[5];
  hal_GetClocks(clocks);
  // With no "/tmp/sysclk" under the root the words hold their defaults. 540000000 and 27000000 are
  // also the figures the Clock failure case expects in its message.
  EXPECT_EQ(clocks[0], 540000000u);
  EXPECT_EQ(clocks[1], 180000000u);
  EXPECT_EQ(clocks[2], 27000000u);
  // The controller's start command was acknowledged and its event arrived.
  ASSERT_TRUE(codec_test::wait_for([] { return hal_GetSystemControl()->started.load() == 1; }));
  // A second start touches nothing.
  SystemControl* sys = hal_GetSystemControl();
  // Counted once the start event has arrived, so the controller's own start cannot change the
  // number. An equal count after the refused hal_Init shows that it sent nothing to the chip.
  uint32_t commands = vchip_CommandCount();
  EXPECT_EQ(hal_Init(), -1);
  EXPECT_EQ(hal_GetSystemControl(), sys);
  EXPECT_EQ(vchip_CommandCount(), commands);
  // After a close the layer can start again.
  EXPECT_EQ(hal_Close(), 0);
  // The close drops the controller, so a pointer fetched earlier, such as sys, must not be used
  // after it. The next hal_Init needs a new hal_GetSystemControl.
  EXPECT_EQ(hal_GetSystemControl(), nullptr);
  EXPECT_EQ(hal_Init(), 0);
}

TEST_F(Hal, ReadsTheClocksFromSysclk) {
  std::string f = path("/tmp/sysclk");
  // Opening with "w" creates the file but not its directories, so these come first.
  host_make_parent_dirs(f);
  FILE* fp = std::fopen(f.c_str(), "w");
  // One word per line. The first three differ from the defaults checked in the test above, so a
  // match can come from the file alone. The file is closed before hal_Init so that the buffered
  // text is on disk when it is read.
  std::fprintf(fp, "400000000\n200000000\n24000000\n7\n-5\n");
  std::fclose(fp);
  ASSERT_EQ(hal_Init(), 0);
  uint32_t clocks[5];
  hal_GetClocks(clocks);
  EXPECT_EQ(clocks[0], 400000000u);
  EXPECT_EQ(clocks[1], 200000000u);
  EXPECT_EQ(clocks[2], 24000000u);
  EXPECT_EQ(clocks[3], 7u);
  EXPECT_EQ(clocks[4], 0u);  // a negative clock word keeps its default
}

// One way to break the start-up. The name becomes the test's suffix, setup puts a single fault
// into the configuration and text is the message hal_Init must print for it.
struct FailCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table may not capture anything.
  void (*setup)(VChipConfig&);
  const char* text;
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of FailCase.
// Without it a failing case is shown as the raw bytes of the struct, pointers included.
void PrintTo(const FailCase& c, std::ostream* os) { *os << c.name; }

// Applies the case's fault through the configure hook, so one test body serves the four paths.
class HalFailure : public CodecEnv, public testing::WithParamInterface<FailCase> {
  void configure(VChipConfig& c) override { GetParam().setup(c); }
};

TEST_P(HalFailure, ReturnsMinusOneWithItsText) {
  CaptureStdout();
  EXPECT_EQ(hal_Init(), -1);
  std::string out = GetCapturedStdout();
  EXPECT_TRUE(contains(out, GetParam().text)) << out;
  EXPECT_EQ(hal_GetSystemControl(), nullptr);
  // The flag stays clear: with the chip fixed a retry succeeds.
  VChipConfig good;
  // A default configuration replaces the faulty one. The retry would return -1 as well if the
  // failed start had marked the layer as running.
  vchip_Configure(&good);
  EXPECT_EQ(hal_Init(), 0);
}

// The inner code appears in the message alone: with reset_result = -5 the text ends in "returned
// -5" while hal_Init itself gives -1. Case names must be unique and made of letters, digits or
// underscores, as GoogleTest builds test names from them.
INSTANTIATE_TEST_SUITE_P(
    Paths, HalFailure,
    testing::Values(
        FailCase{"NoChip", [](VChipConfig& c) { c.present = 0; }, "qhalpm_reset failed, could not detect the chip\n"},
        FailCase{"ResetError", [](VChipConfig& c) { c.reset_result = -5; }, "qhalpm_reset failed, returned -5\n"},
        FailCase{"Clock", [](VChipConfig& c) { c.setclock_result = -22; },
                 "qhalpm_setclock failed to set sysclk=540000000 pllclk=27000000, returned -22\n"},
        FailCase{"Loader", [](VChipConfig& c) { c.load_result = -12; },
                 "Failed to load firmware, qmmloader returned -12.\n"}),
    [](const testing::TestParamInfo<FailCase>& i) { return std::string(i.param.name); });

TEST_F(Hal, LoaderRefusesAnImageWithoutTheMagic) {
  uint32_t size = 0;
  const uint8_t* image = hal_FirmwareImage(&size);
  ASSERT_EQ(size, 632476u);
  ASSERT_EQ(std::memcmp(image, "MBY0", 4), 0);
  // The image is const, so a copy is changed. One byte is enough: "MBY0" becomes "NBY0", with size
  // and remaining content as before.
  std::vector<uint8_t> bad(image, image + size);
  bad[0] = 'N';
  // The vector stays alive until the tap is cleared with null, since the loader reads the image
  // during hal_Init.
  firmwareTap_Set(bad.data(), size);
  CaptureStdout();
  EXPECT_EQ(hal_Init(), -1);
  // Cleared before the last hal_Init, which has to load the real image again.
  firmwareTap_Set(nullptr, 0);
  EXPECT_TRUE(contains(GetCapturedStdout(), "Failed to load firmware, qmmloader returned -8.\n"));
  EXPECT_EQ(hal_Init(), 0);
}

TEST_F(Hal, PowerChannelFailureNamesTheClock) {
  unsetenv("CAMERA_ROOT");  // the chip refuses to power up without a root
  CaptureStdout();
  CaptureStderr();
  EXPECT_EQ(hal_Init(), -1);
  GetCapturedStderr();
  EXPECT_TRUE(contains(GetCapturedStdout(), "qhalpm_open failed for codec 0, returned -19, inClk 27000000\n"));
  // Put back before the body ends, so that the fixture's teardown finds the root it set up.
  setenv("CAMERA_ROOT", root_.c_str(), 1);
}

// Once the firmware runs, a codec that cannot be reached ends the process
// with a failure status (never 0). The child is forked from a test process
// that has no threads yet, and shares its camera root, which the parent
// removes.
using HalDeathTest = Hal;

// GoogleTest runs suites whose names end in DeathTest before the others. That is what keeps the
// parent free of threads at the fork, so new tests of this sort need the same suffix.
TEST_F(HalDeathTest, NoParameterBlockEndsTheProcess) {
  // In the "fast" style the child is a plain fork that runs the statement straight away, so it
  // starts with the configuration set below. The other style would start the program anew.
  GTEST_FLAG_SET(death_test_style, "fast");
  VChipConfig c;
  c.gpb_never = 1;
  vchip_Configure(&c);
  // The text goes to standard output: the child sends it to standard error,
  // where the death test looks for it.
  EXPECT_EXIT(
      {
        host_clock_override(1000000);
        dup2(2, 1);
        hal_Init();
      },
      testing::ExitedWithCode(1), "\\[HAL\\] MWare create for codec 0 failed");
}

TEST_F(HalDeathTest, UnacknowledgedControllerStartEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "fast");
  VChipConfig c;
  // Short, so the child gives up on the unanswered start command after 100 ms.
  c.ack_timeout_ms = 100;
  vchip_Configure(&c);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        // The firmware answers nothing once it has started.
        std::thread([] {
          while (!vchip_Running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          // Set only once the firmware runs, so that the load itself is not held up. The thread is
          // made inside the child because threads of a parent do not survive a fork.
          vchip_HoldCommands(1);
        }).detach();
        while (vchip_Running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        hal_Init();
      },
      testing::ExitedWithCode(1), "\\[HAL\\] Syscontrol create for codec 0 failed");
}

TEST_F(Hal, RegisterScriptIsRecordedNotRun) {
  ASSERT_EQ(hal_WriteCodecRegs(), 0);
  std::string log = read_text(host_command_log());
  // The log is compared as a whole, so the order is checked too: 0x28 is written twice, first
  // 0x401E and then 0x511E, and 0x18 is read back after its write.
  EXPECT_EQ(log,
            "echo 8 0x88 4 0x11615 >> /proc/driver/qcc/writebid\n"
            "echo 8 0x28 4 0x401E >> /proc/driver/qcc/writebid\n"
            "echo 8 0x28 4 0x511E >> /proc/driver/qcc/writebid\n"
            "echo 8 0x18 4 0x14B70F0 >> /proc/driver/qcc/writebid\n"
            "echo 8 0x18 4 >> /proc/driver/qcc/readbid\n"
            "cat /proc/driver/qcc/readbid\n"
            "echo 8 0x54 4 0x4C000000 >> /proc/driver/qcc/writebid\n");
  struct stat st {};
  // Had a shell run the lines, the redirection would have created this file. Its absence shows
  // they were just recorded.
  EXPECT_NE(stat(path("/proc/driver/qcc/writebid").c_str(), &st), 0);
}

TEST_F(Hal, GpioWritesOneByteUnderTheRoot) {
  std::string pin = path("/proc/driver/gpio/native/53");
  host_make_parent_dirs(pin);
  // The pin file has to exist beforehand: hal_SetGpio does not create one, as pin 54 shows below.
  int fd = open(pin.c_str(), O_CREAT | O_WRONLY, 0600);
  close(fd);
  // The value is cut to its low byte: 0x101 is written as the single byte 0x01.
  EXPECT_EQ(hal_SetGpio("53", 0x101), 0);
  std::string got = read_text(pin);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(static_cast<uint8_t>(got[0]), 0x01);
  CaptureStdout();
  EXPECT_EQ(hal_SetGpio("54", 1), -1);
  EXPECT_EQ(hal_SetGpio("../../../etc/passwd", 1), -1);
  EXPECT_EQ(hal_SetGpio("..", 1), -1);
  std::string out = GetCapturedStdout();
  EXPECT_TRUE(contains(out, "     asser@halSystemApi(0343): Failed to open 54\n")) << out;
}

TEST_F(Hal, BoardSlotsAndControllerParameters) {
  ASSERT_EQ(hal_Init(), 0);
  SystemControl* sys = hal_GetSystemControl();
  // Clears the record of device calls, so the list compared below begins with hal_SetTvEncoder.
  fake_reset();
  EXPECT_EQ(hal_SetTvEncoder(sys, 5, 0), 0);
  int32_t v = 0;
  // Object 1 is the controller. Reading its parameters from the chip shows that the board calls
  // got through to the firmware side and did not stop at the device fakes.
  ASSERT_EQ(vchip_ObjectParam(1, 38, &v), 0);
  EXPECT_EQ(v, 4);
  ASSERT_EQ(vchip_ObjectParam(1, 23, &v), 0);
  EXPECT_EQ(v, 27000000);
  ASSERT_EQ(vchip_ObjectParam(1, 17, &v), 0);
  EXPECT_EQ(v, 0x1200aa);
  EXPECT_EQ(hal_SetVideoInput(sys, 0, 2, 0), 0);
  ASSERT_EQ(vchip_ObjectParam(1, 15, &v), 0);
  EXPECT_EQ(v, 0x41249);
  // Setting and initialising the audio codec both end in the same device call, which is why
  // setAK4633(3) stands twice in the list.
  EXPECT_EQ(hal_SetAudioCodec(0, 3), 0);
  EXPECT_EQ(hal_InitAudioCodec(0, 3), 0);
  EXPECT_EQ(hal_SetTvStandard(6, 0), 0);
  std::vector<std::string> calls = fake_calls_take();
  // The bare sensor's image loops start with the sensor: DC iris and IR cut first.
  EXPECT_EQ(calls, (std::vector<std::string>{"setSAA7121Standard(5)", "dcIrisInit()", "irCutInit()", "initMT9D131(2)",
                                             "setAK4633(3)", "setAK4633(3)", "setSAA7121Standard(6)"}));
  // A device call that fails must come through as -1 by both routes to the sensor, the controller
  // call and the direct one.
  fake_set_result("initMT9D131", -1);
  EXPECT_EQ(hal_SetVideoInput(sys, 0, 2, 0), -1);
  EXPECT_EQ(hal_InitSensor(0, 2, 0), -1);
  fake_reset();
  // A null controller is a failed call.
  EXPECT_EQ(hal_SetTvEncoder(nullptr, 5, 0), -1);
  EXPECT_EQ(hal_SetVideoInput(nullptr, 0, 2, 0), -1);
  CaptureStdout();
  EXPECT_EQ(g_halDeviceOps.unsupported0(), -1);
  EXPECT_EQ(GetCapturedStdout(), "[HAL]this dev not supported in this camera -- will skip\n");
  EXPECT_EQ(g_halDeviceOps.sensor_i2c, -1);
}

TEST(HalNames, ProfileAndCoding) {
  struct {
    int n;
    const char* profile;
    // Number 3 is valid as a coding but not as a profile, so it gives "paff" and also "high" with
    // the error text. -1 falls back to "high" without a text, hence the c.n > 2 test below.
    const char* coding;
  } cases[] = {{0, "baseline", "frame"}, {1, "main", "field"}, {2, "high", "mbaff"},
               {3, "high", "paff"},      {4, "high", "frame"}, {-1, "high", "frame"}};
  for (auto& c : cases) {
    CaptureStdout();
    EXPECT_STREQ(hal_ProfileName(c.n), c.profile) << c.n;
    std::string out = GetCapturedStdout();
    EXPECT_EQ(out, c.n > 2 ? "[HAL]ERR, unvalid profile" : "") << c.n;
    EXPECT_STREQ(hal_CodingName(c.n), c.coding) << c.n;
  }
}

TEST(HalNames, LevelTable) {
  EXPECT_EQ(hal_LevelMaxBitrate(40), 20000000);
  EXPECT_EQ(hal_LevelMaxBitrate(31), 14000000);
  EXPECT_EQ(hal_LevelMaxBitrate(51), 240000000);
  // 14 and 33 lie between H.264 levels and 52 is above the highest level looked up here. The table
  // gives -1 for them and does not round to a neighbour.
  for (int bad : {-1, 0, 9, 14, 33, 52, 55, 56, 1000}) EXPECT_EQ(hal_LevelMaxBitrate(bad), -1) << bad;
}

class HalEncoder : public CodecEnv {
 protected:
  void SetUp() override {
    CodecEnv::SetUp();
    ASSERT_EQ(hal_Init(), 0);
    sys_ = hal_GetSystemControl();
    vpp_ = VPP_CreateLvpp(sys_, "lvpp0", 0, 320, 240);
    ASSERT_NE(vpp_, nullptr);
    // The first null stands where the pipeline tests pass their write streamer. These tests look
    // at commands and settings, so no coded data has to go anywhere.
    enc_ = AVCEncoder_Create(sys_, "avcenc0", vpp_, 320, 240, 4, 1 << 20, 64, nullptr, 16, nullptr, nullptr);
    ASSERT_NE(enc_, nullptr);
  }
  void TearDown() override {
    // The encoder was created on top of vpp_, so it goes first, and both go before the base
    // fixture takes the chip away.
    AVCEncoder_Destroy(sys_, enc_);
    VPP_Destroy(sys_, vpp_);
    CodecEnv::TearDown();
  }
  SystemControl* sys_ = nullptr;
  VideoPreProcessor* vpp_ = nullptr;
  AVCEncoder* enc_ = nullptr;
};

TEST_F(HalEncoder, PresetsReachTheEncoder) {
  using Fn = int (*)(AVCEncoder*, int, int, uint32_t, int, int);
  Fn presets[] = {hal_SetAvcencPreset1, hal_SetAvcencPreset2, hal_SetAvcencPreset3, hal_SetAvcencPreset4};
  for (Fn f : presets) EXPECT_EQ(f(enc_, 1, 31, 2000000, 15, 0), 0);
  VChipObjectInfo info{};
  ASSERT_EQ(vchip_ObjectInfo(enc_->head.object_id, &info), 0);
  EXPECT_EQ(info.bitrate, 2000000u);
  MediawareCommand last{};
  vchip_LastCommand(&last);
  // The chip keeps the last command, so this is what preset 4 sent. Profile number 1 has become
  // CODEC_PROFILE_MAIN, while level 31 and the 15 were passed on as given.
  EXPECT_EQ(last.opcode, uint32_t{OP_AVC_CONFIG});
  EXPECT_EQ(last.args[0], 4u);
  EXPECT_EQ(last.args[1], uint32_t{CODEC_PROFILE_MAIN});
  EXPECT_EQ(last.args[2], 31u);
  EXPECT_EQ(last.args[4], 15u);
  EXPECT_EQ(hal_SetAvcencPreset1(nullptr, 2, 40, 1, 1, 0), -1);
  // The SDK refuses a level outside 10-51 with its own text.
  CaptureStdout();
  EXPECT_EQ(hal_SetAvcencPreset1(enc_, 2, 60, 1000000, 32, 0), -1);
  EXPECT_TRUE(contains(GetCapturedStdout(), "You put a level of 60, it should be between 10 and 51\n"));
}

TEST_F(HalEncoder, LevelAndProfileSetting) {
  CaptureStdout();
  EXPECT_EQ(hal_SetAvcencLevel(enc_, 3000000, 0x102, 40), 0);  // low byte 2: high
  EXPECT_EQ(hal_SetAvcencLevel(enc_, 3000000, 5, 40), 0);      // undefined profile: nothing set
  // 14 lies inside the SDK's range of 10 to 51 but is missing from the level table, so it is the
  // table lookup that refuses it.
  EXPECT_EQ(hal_SetAvcencLevel(enc_, 3000000, 1, 14), -1);
  EXPECT_EQ(hal_SetAvcencLevel(enc_, 3000000, 1, 56), -1);
  std::string out = GetCapturedStdout();
  EXPECT_TRUE(contains(out, "[HAL]ERR, undefined profile ")) << out;
  EXPECT_TRUE(contains(out, "[HAL]ERR, unvalid bitrate, bitrate:3000000, level:14\n")) << out;
  // The level call is followed by an explicit apply before the chip's object is asked for its bit
  // rate.
  ASSERT_EQ(AVCEncoder_ApplyParams(enc_), 0);
  VChipObjectInfo info{};
  ASSERT_EQ(vchip_ObjectInfo(enc_->head.object_id, &info), 0);
  EXPECT_EQ(info.bitrate, 3000000u);
  EXPECT_EQ(hal_SetAvcencProfile(enc_, 0, 1), 0);
  MediawareCommand last{};
  vchip_LastCommand(&last);
  // The profile call sends a command of its own, with the profile as its first argument, and needs
  // no apply after it.
  EXPECT_EQ(last.opcode, uint32_t{OP_AVC_PROFILE});
  EXPECT_EQ(last.args[0], uint32_t{CODEC_PROFILE_BASELINE});
  EXPECT_EQ(hal_SetAvcencProfile(nullptr, 0, 1), -1);
}

}  // namespace

// Bus script reading and parsing, shared by busrun (I2C) and spirun (SPI).
//
// A script is parsed one command at a time; the caller executes each command
// before asking for the next, so an error stops a run at the failing command.
// Parse errors come back as the message the tool prints on standard error.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

constexpr int BUS_OK = 0;
constexpr int BUS_E_SYSTEM = -1;  // file, memory, usage
constexpr int BUS_E_LIB = -2;     // bus library
constexpr int BUS_E_SYNTAX = -3;  // script syntax

constexpr uint32_t BUS_MAX_VALUES = 256;  // values, delays and read sizes per command
constexpr size_t BUS_MAX_MESSAGE = 255;   // characters kept of a busrun string
constexpr uint32_t BUS_MAX_BITS = BUS_MAX_VALUES * 8;
// Scripts are small text files; anything larger is refused as too large.
constexpr size_t BUS_MAX_SCRIPT = 16u << 20;

enum : uint8_t { BUS_DIALECT_I2C = 0, BUS_DIALECT_SPI = 1 };

// Parse state over the whole script text.
struct BusScript {
  std::string text;
  size_t pos = 0;
  uint32_t line = 0;
  uint8_t dialect = BUS_DIALECT_I2C;
};

// busrun's command record; kept from one command to the next.
struct ScriptCommand {
  uint32_t line;
  char letter;                     // 'A', 'C', 'D', 'Q', 'R' or 'W'
  uint32_t address;                // device address (A), sub-address (C, R, W)
  uint32_t count;                  // values (C, W), read size (R), delays (D)
  uint8_t values[BUS_MAX_VALUES];  // C and W values, device type of A in [0], R data
  int32_t delays[BUS_MAX_VALUES];
  char message[BUS_MAX_MESSAGE + 1];  // empty when the command has none
};

// spirun's command record. values start at zero and persist: a command
// overwrites only the bytes it lists.
struct SpiScriptCommand {
  uint32_t line;
  char letter;  // 'A', 'Q', 'R' or 'W'
  uint32_t bits;
  uint8_t values[BUS_MAX_VALUES];
  const char* message;  // into the script text (terminated there), null when absent
};

// Reads the whole script. On failure returns BUS_E_SYSTEM with the message in *err.
int BUS_ReadScript(const char* path, std::string* text, std::string* err);

// Parses the next command. Returns BUS_OK, or BUS_E_SYNTAX with the message
// (one or more lines, each ended) in *err. The end of the text is a Q.
int BUS_ParseNextCommand(BusScript* script, ScriptCommand* cmd, std::string* err);
int SPI_ParseNextCommand(BusScript* script, SpiScriptCommand* cmd, std::string* err);

// Reads a number as scanf "%i" (base 0) or "%d" (base 10) from [p, end).
// Returns false when no digit is there. Values beyond 32 bits saturate.
bool BUS_ParseNumber(const char* p, const char* end, int base, int32_t* out);

// Command line shared by the two runners.
struct BusArgs {
  const char* dev = nullptr;
  const char* script = nullptr;
  int verbose = 0;
};
// Returns 0 to run, 1 when the usage was asked for (exit 0), BUS_E_SYSTEM on a
// usage error (message and usage already printed).
int BUS_ParseArgs(int argc, char** argv, BusArgs* args, void (*usage)());

// The status a tool exits with: values the shell would see wrapped modulo 256
// (a failed check on line 256 would read as success) are clamped to 255.
int BUS_ExitStatus(long status);

// Device models of the I2C stand-in (inside libi2c only): a slave named by a
// "device" rule of its bus node is served by the model of that name in place
// of a register file.
#pragma once
#include <cstdint>
#include <string_view>

// One bus transaction with the model: wcount bytes written (the register
// byte first), then rcount bytes read into rbuf. 0, or a negative errno value:
// -ENXIO for a model that does not exist, -EREMOTEIO for what the device does
// not acknowledge.
int i2cdev_Transfer(std::string_view model, const uint8_t* wbuf, int wcount, uint8_t* rbuf, int rcount);

// The MT9D131 model (mt9d131_sim.cpp).
int mt9d131sim_Transfer(const uint8_t* wbuf, int wcount, uint8_t* rbuf, int rcount);

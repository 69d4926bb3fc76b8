// The npm onvif client against the camera's device service, through the
// front end: node onvif_client.js PORT USER PASSWORD. Prints one line per call,
// "<name> ok <json>" or "<name> error <message>", and exits 0.
'use strict';
const path = require('path');
const { Cam } = require(path.join(__dirname, '..', 'node_modules', 'onvif'));

const [port, username, password] = process.argv.slice(2);
const cam = new Cam({ hostname: '127.0.0.1', port: Number(port), username, password, autoconnect: false, timeout: 20000 });

function call(name, fn) {
  return new Promise((resolve) => {
    fn((err, data) => {
      if (err) console.log(`${name} error ${String(err.message || err).split('\n')[0]}`);
      else console.log(`${name} ok ${JSON.stringify(data === undefined ? null : data)}`);
      resolve();
    });
  });
}

(async () => {
  await call('getSystemDateAndTime', (cb) => cam.getSystemDateAndTime(cb));
  await call('getServices', (cb) => cam.getServices(true, cb));
  await call('getCapabilities', (cb) => cam.getCapabilities(cb));
  await call('getDeviceInformation', (cb) => cam.getDeviceInformation(cb));
  await call('getNetworkInterfaces', (cb) => cam.getNetworkInterfaces(cb));
  await call('getDNS', (cb) => cam.getDNS(cb));
  await call('getNTP', (cb) => cam.getNTP(cb));
  await call('getHostname', (cb) => cam.getHostname(cb));
  await call('getNetworkDefaultGateway', (cb) => cam.getNetworkDefaultGateway(cb));
  await call('setNetworkDefaultGateway', (cb) => cam.setNetworkDefaultGateway({ IPv4Address: ['10.1.2.1'] }, cb));
  await call('setDNS', (cb) => cam.setDNS({ fromDHCP: false, DNSManual: [{ type: 'IPv4', IPv4Address: '10.1.2.3' }] }, cb));
  await call('setNTP', (cb) => cam.setNTP({ fromDHCP: false, NTPManual: [{ type: 'IPv4', IPv4Address: '10.1.2.4' }] }, cb));
  await call('getUsers', (cb) => cam.getUsers(cb));
  await call('createUsers', (cb) => cam.createUsers([{ username: 'viewer', password: 'viewpw', userLevel: 'User' }], cb));
  await call('setSystemDateAndTime', (cb) => cam.setSystemDateAndTime({ dateTime: new Date(Date.UTC(2025, 0, 2, 3, 4, 5)), dateTimeType: 'Manual', daylightSavings: false }, cb));
  await call('getNetworkProtocols', (cb) => cam.getNetworkProtocols(cb));
  await call('setScopes', (cb) => cam.setScopes(['onvif://www.onvif.org/location/lab'], cb));
  await call('getScopes', (cb) => cam.getScopes(cb));
  await call('systemReboot', (cb) => cam.systemReboot(cb));
})();

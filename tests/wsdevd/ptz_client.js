// The npm onvif client's PTZ and imaging calls through the front end:
//   node ptz_client.js PORT USER PASSWORD STEP...
// connects (date, services, profiles, video sources), then runs the steps in
// order (a camera without PTZ gets its PTZ calls at the device address): "name" or "name=JSON" (an array is spread into the arguments), or
// "sleep=MS". Prints one line per step, "<name> ok <json>" or
// "<name> error <message>", and exits 0.
'use strict';
const path = require('path');
const { Cam } = require(path.join(__dirname, '..', 'node_modules', 'onvif'));

const [port, username, password, ...steps] = process.argv.slice(2);

function out(name, err, data) {
  if (err) console.log(`${name} error ${String(err.message || err).split('\n')[0]}`);
  else console.log(`${name} ok ${JSON.stringify(data === undefined ? null : data)}`);
}

const cam = new Cam({ hostname: '127.0.0.1', port: Number(port), username, password, timeout: 25000 }, async (err) => {
  out('connect', err, err ? null : { activeSource: cam.activeSource });
  if (err) return;
  // A camera without PTZ names no PTZ address: the calls go to the device
  // service's, where the camera serves every service.
  for (const s of ['ptz', 'imaging']) if (!cam.uri[s] && cam.uri.device) cam.uri[s] = cam.uri.device;
  for (const step of steps) {
    const eq = step.indexOf('=');
    const name = eq < 0 ? step : step.slice(0, eq);
    const a = eq < 0 ? undefined : JSON.parse(step.slice(eq + 1));
    if (name === 'sleep') {
      await new Promise((resolve) => setTimeout(resolve, a));
      continue;
    }
    const started = Date.now();
    await new Promise((resolve) => {
      const done = (e, data) => { out(name, e, data); resolve(); };
      try {
        if (a === undefined) cam[name](done);
        else if (Array.isArray(a)) cam[name](...a, done);
        else cam[name](a, done);
      } catch (e) {
        done(e);
      }
    });
    console.log(`took ${name} ${Date.now() - started}`);
  }
});
cam.on('warning', (w) => console.log(`warning ${String(w).split('\n')[0]}`));

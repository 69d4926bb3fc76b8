// The npm onvif client's media calls through the front end:
//   node media_client.js PORT USER PASSWORD STEP...
// connects with autoconnect (the whole connect(): date, services, profiles,
// video sources, active sources) and then runs the steps in order. Prints one
// line per event or step, "<name> ok <json>" or "<name> error <message>",
// and exits 0.
'use strict';
const path = require('path');
const { Cam } = require(path.join(__dirname, '..', 'node_modules', 'onvif'));

const [port, username, password, ...steps] = process.argv.slice(2);

function out(name, err, data) {
  if (err) console.log(`${name} error ${String(err.message || err).split('\n')[0]}`);
  else console.log(`${name} ok ${JSON.stringify(data === undefined ? null : data)}`);
}

const cam = new Cam({ hostname: '127.0.0.1', port: Number(port), username, password, timeout: 20000 }, async (err) => {
  out('connect', err, err ? null : { activeSource: cam.activeSource, profiles: (cam.profiles || []).length });
  if (err) return;
  for (const step of steps) {
    const [name, arg] = step.split('=');
    const a = arg === undefined ? undefined : JSON.parse(arg);
    await new Promise((resolve) => {
      const done = (e, data) => { out(name, e, data); resolve(); };
      if (a === undefined) cam[name](done);
      else if (Array.isArray(a)) cam[name](...a, done);
      else cam[name](a, done);
    });
  }
});
cam.on('warning', (w) => console.log(`warning ${String(w).split('\n')[0]}`));

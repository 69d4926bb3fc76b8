// The npm onvif client's event pull against the demo's device service through
// the front end:
//   node onvif_demo_events.js PORT USER PASSWORD RAISE_COMMAND CLEAR_COMMAND
// The client's pull loop (cam.on('event'): a pull-point subscription, then
// PullMessages rounds). Once the first notifications came it runs the demo's
// printed command that raises alarm input 1, and after that input's change the
// one that clears it; motion comes from the demo's moving picture (the event
// source mirrors the streamer's region flags). Prints one line per event
// ("event <op> <topic> <source> <value>"), "alarm <0|1>" and "motion <0|1>" for each
// change seen, and "done" once input 1 went on and off and a motion change came.
'use strict';
const path = require('path');
const { execSync } = require('child_process');
const { Cam } = require(path.join(__dirname, '..', 'node_modules', 'onvif'));

const [port, username, password, raise, clear] = process.argv.slice(2);
const cam = new Cam({ hostname: '127.0.0.1', port: Number(port), username, password, autoconnect: false,
                      timeout: 30000 });
const say = (line) => console.log(line);
setTimeout(() => { say('timeout'); process.exit(1); }, 120000);

// The first simple item's value of a message part ("source" or "data").
function item(part) {
  if (!part || !part.simpleItem) return {};
  const s = Array.isArray(part.simpleItem) ? part.simpleItem[0] : part.simpleItem;
  return (s && s.$) || {};
}

let raised = false, alarmOn = false, alarmOff = false, motion = false, finished = false;
function finish() {
  if (finished || !(alarmOn && alarmOff && motion)) return;
  finished = true;
  say('done');
  process.exit(0);
}

cam.connect((err) => {
  if (err) { say('connect error ' + String(err.message || err).split('\n')[0]); process.exit(1); }
  say('events uri ' + (cam.uri.events && cam.uri.events.href));
  cam.on('eventsError', (e) => say('eventsError ' + String(e && e.message || e).split('\n')[0]));
  cam.on('event', (m) => {
    const msg = m.message && m.message.message ? m.message.message : m.message;
    const topic = String(m.topic && (m.topic._ || m.topic));
    const op = msg && msg.$ ? msg.$.PropertyOperation : '?';
    const value = item(msg && msg.data).Value;
    say('event ' + op + ' ' + topic + ' ' + item(msg && msg.source).Value + ' ' + value);
    if (!raised) {
      // The subscription delivers: raise the alarm input as a user would.
      raised = true;
      setTimeout(() => { execSync(raise); say('raised'); }, 500);
    }
    if (op !== 'Changed') return;
    if (topic.includes('IO/Port')) {
      if (String(value) === '1' && !alarmOn) {
        alarmOn = true;
        say('alarm 1');
        setTimeout(() => { execSync(clear); say('cleared'); }, 500);
      } else if (String(value) === '0' && alarmOn && !alarmOff) {
        alarmOff = true;
        say('alarm 0');
      }
    } else if (topic.includes('MotionDetection')) {
      motion = true;
      say('motion ' + value);
    }
    finish();
  });
});

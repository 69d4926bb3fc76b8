// The npm onvif client's event paths against the camera, through the front end:
//   node onvif_events.js pull PORT USER PASSWORD SYSMGR [preserve]
//   node onvif_events.js push PORT USER PASSWORD SYSMGR OUTDIR
//   node onvif_events.js props PORT USER PASSWORD SYSMGR OUTDIR
// pull: cam.on('event') loop; after the three "Initialized" it turns input 2
// on, then region 0's motion. push: a Node HTTP server as the consumer and
// subscribe({url}); each Notify body is kept in OUTDIR and read back with
// parseEventXML. Prints one line per event ("event <op> <topic> <json>"),
// per loop call ("call <name>") and "done" at the end.
'use strict';
const path = require('path');
const http = require('http');
const fs = require('fs');
const { execFileSync } = require('child_process');
const { Cam } = require(path.join(__dirname, '..', 'node_modules', 'onvif'));

const [mode, port, username, password, sysmgr, extra] = process.argv.slice(2);
const cam = new Cam({ hostname: '127.0.0.1', port: Number(port), username, password, autoconnect: false,
                      timeout: 30000, preserveAddress: extra === 'preserve' });
const say = (line) => console.log(line);
const flip = (...args) => execFileSync(sysmgr, args);
setTimeout(() => { say('timeout'); process.exit(1); }, 90000);

function describe(m) {
  const msg = m.message && m.message.message ? m.message.message : m.message;
  const topic = m.topic && (m.topic._ || m.topic);
  const op = msg && msg.$ ? msg.$.PropertyOperation : '?';
  return { op, topic: String(topic), source: msg && msg.source, data: msg && msg.data, key: msg && msg.key };
}

cam.getServices(true, (err) => {
  if (err) { say('getServices error ' + err.message); process.exit(1); }
  say('events uri ' + (cam.uri.events && cam.uri.events.href));
  if (mode === 'pull') pull();
  else if (mode === 'props') props();
  else push();
});

function pull() {
  for (const name of ['createPullPointSubscription', 'pullMessages', 'renew', 'unsubscribe']) {
    const orig = cam[name];
    cam[name] = function (...a) { say('call ' + name); return orig.apply(this, a); };
  }
  let initialized = 0, step = 0;
  cam.on('eventsError', (e) => say('eventsError ' + String(e && e.message || e).split('\n')[0]));
  cam.on('event', (m) => {
    const d = describe(m);
    say('event ' + d.op + ' ' + d.topic + ' ' + JSON.stringify(d));
    if (d.op === 'Initialized' && ++initialized === 3) { step = 1; flip('input', '2', '1'); }
    else if (step === 1 && d.op === 'Changed' && d.topic.includes('IO/Port')) { step = 2; flip('motion', '0', '1'); }
    else if (step === 2 && d.op === 'Changed' && d.topic.includes('Motion')) {
      step = 3;
      // One more empty round of the loop, then stop.
      setTimeout(() => { say('done'); process.exit(0); }, 1500);
    }
  });
}

function push() {
  const outdir = extra;
  let n = 0, phase = 0;
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (c) => { body += c; });
    req.on('end', () => {
      res.end();
      ++n;
      fs.writeFileSync(path.join(outdir, 'notify' + n + '.xml'), body);
      say('post ' + req.url + ' ' + req.headers['content-type']);
      cam.parseEventXML(body, (err, msgs) => {
        if (err) { say('parse error ' + err.message); return; }
        if (!Array.isArray(msgs)) msgs = msgs ? [msgs] : [];
        say('notify ' + n + ' ' + msgs.length);
        for (const m of msgs) { const d = describe(m); say('event ' + d.op + ' ' + d.topic + ' ' + JSON.stringify(d)); }
        if (phase === 0) { phase = 1; flip('input', '2', '1'); }
        else if (phase === 1) {
          phase = 2;
          // Motion that flickers within the hold time.
          flip('motion', '0', '1'); flip('motion', '0', '0'); setTimeout(() => flip('motion', '0', '1'), 600);
          setTimeout(() => { flip('motion', '0', '0'); }, 1200);
          setTimeout(() => { say('done'); process.exit(0); }, 3500);
        }
      });
    });
  });
  server.listen(0, '127.0.0.1', () => {
    const url = 'http://127.0.0.1:' + server.address().port + '/notify/here';
    cam.subscribe({ url }, (err, sub) => {
      if (err) { say('subscribe error ' + err.message); process.exit(1); }
      say('subscribed ' + JSON.stringify(sub.subscriptionReference));
    });
  });
}

function props() {
  cam.getEventProperties((err, p, xml) => {
    if (err) say('getEventProperties error ' + err.message);
    else {
      fs.writeFileSync(path.join(extra, 'props.xml'), xml);
      say('getEventProperties ok ' + JSON.stringify(p));
    }
    cam.getEventServiceCapabilities((err2, c) => {
      if (err2) say('getEventServiceCapabilities error ' + err2.message);
      else say('getEventServiceCapabilities ok ' + JSON.stringify(c));
      say('done');
      process.exit(0);
    });
  });
}

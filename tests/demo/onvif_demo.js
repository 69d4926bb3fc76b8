// The npm onvif client against the demo's device service through the front
// end: node onvif_demo.js PORT USER PASSWORD. Connects as a viewer program
// does (date and time, capabilities, profiles), then asks for the stream URI
// of the first profile. Prints "connect ok <profile count>" or "connect error
// <message>"; "media <address>" or "media none" (the capabilities name no
// media service); with a media service "streamuri ok <uri>" or "streamuri
// error <message>".
'use strict';
const path = require('path');
const { Cam } = require(path.join(__dirname, '..', 'node_modules', 'onvif'));

const [port, username, password] = process.argv.slice(2);
const cam = new Cam({ hostname: '127.0.0.1', port: Number(port), username, password, autoconnect: false, timeout: 20000 });
const first = (e) => String(e && (e.message || e)).split('\n')[0];

cam.connect((err) => {
  if (err) {
    console.log(`connect error ${first(err)}`);
    return;
  }
  console.log(`connect ok ${(cam.profiles || []).length}`);
  const media = cam.capabilities && cam.capabilities.media && cam.capabilities.media.XAddr;
  console.log(`media ${media || 'none'}`);
  if (!media) return;
  try {
    cam.getStreamUri({ protocol: 'RTSP' }, (e, stream) => {
      if (e) console.log(`streamuri error ${first(e)}`);
      else console.log(`streamuri ok ${stream && stream.uri}`);
    });
  } catch (e) {
    console.log(`streamuri error ${first(e)}`);
  }
});

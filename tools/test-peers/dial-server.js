// A DIAL device for the tests, made of the third-party DIAL server peer-dial: its apps
// (--app NAME, any number) start when launched and stop when their instance is deleted.
// With --ssdp it also answers SSDP searches (peer-dial's own SSDP peer, port 1900).
//
//   node dial-server.js --host 127.0.0.1 [--port 0] [--app YouTube] [--ssdp] [--name NAME]
//
// One status line per event on stdout:
//   dial-server listening on HOST:PORT
//   launch APP BODY          (BODY as received, "-" when empty)
//   stop APP PID
// Ends on SIGTERM, SIGINT or when the process that started it is gone.
'use strict';
const http = require('http');
const express = require('express');
const dial = require('peer-dial');

const options = { host: '127.0.0.1', port: 0, apps: [], ssdp: false, name: 'DIAL test device' };
const args = process.argv.slice(2);
for (let i = 0; i < args.length; ++i) {
  switch (args[i]) {
    case '--host': options.host = args[++i]; break;
    case '--port': options.port = Number(args[++i]); break;
    case '--app': options.apps.push(args[++i]); break;
    case '--ssdp': options.ssdp = true; break;
    case '--name': options.name = args[++i]; break;
    default:
      console.error(`dial-server: unknown argument ${args[i]}`);
      process.exit(64);
  }
}

// peer-ssdp answers from every IPv4 address of the host, each answer naming that address in
// LOCATION; a test host that also carries other devices' addresses would then announce this
// device at their addresses too. The device lives at --host alone.
const os = require('os');
const allInterfaces = os.networkInterfaces;
os.networkInterfaces = () => {
  const own = {};
  for (const [name, entries] of Object.entries(allInterfaces())) {
    const kept = entries.filter((entry) => entry.internal || entry.address === options.host);
    if (kept.length) own[name] = kept;
  }
  return own;
};

const apps = {};
for (const name of options.apps) apps[name] = { name, state: 'stopped', allowStop: true, pid: null };
let nextPid = 1;

const app = express();
// No ETags: express 4.12 hashes long bodies with md4, which current OpenSSL no longer offers.
app.set('etag', false);
const server = http.createServer(app);
server.listen(options.port, options.host, () => {
  const port = server.address().port;
  const dialServer = new dial.Server({
    expressApp: app,
    port,
    host: options.host,
    friendlyName: options.name,
    manufacturer: 'Test Maker',
    modelName: 'Test DIAL',
    delegate: {
      getApp: (name) => apps[name] || null,
      launchApp: (name, data, callback) => {
        const entry = apps[name];
        console.log(`launch ${name} ${data || '-'}`);
        if (!entry.pid) entry.pid = `run${nextPid++}`;
        entry.state = 'running';
        callback(entry.pid);
      },
      stopApp: (name, pid, callback) => {
        const entry = apps[name];
        const stopped = entry.pid === pid;
        if (stopped) {
          entry.pid = null;
          entry.state = 'stopped';
          console.log(`stop ${name} ${pid}`);
        }
        callback(stopped);
      },
    },
  });
  if (options.ssdp) dialServer.start();
  console.log(`dial-server listening on ${options.host}:${port}`);
  const stop = () => {
    if (options.ssdp) dialServer.stop();
    server.close();
    process.exit(0);
  };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  const parent = process.ppid;
  setInterval(() => { if (process.ppid !== parent) stop(); }, 500);
});

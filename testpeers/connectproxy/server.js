#!/usr/bin/env node
// A forward proxy that only tunnels: each CONNECT host:port is answered 200 with a header line of its
// own, then joined to 127.0.0.1:port whatever the host (the tests' servers all listen there).
// Usage: node server.js; prints {"port": N}. Any plain request answers the tunnels made so far as JSON
// {"tunnels": ["host:port", ...]}. Ends when the test's standard input closes.
'use strict';

const http = require('http');
const net = require('net');
const serveOnLoopback = require('../web/loopback');

const tunnels = [];

const server = http.createServer((req, res) => {
  const body = JSON.stringify({ tunnels });
  res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
});

server.on('connect', (req, client, head) => {
  const port = Number(/:(\d+)$/.exec(req.url || '')?.[1]);
  if (!port) {
    client.end('HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n');
    return;
  }
  tunnels.push(req.url);
  const upstream = net.connect(port, '127.0.0.1', () => {
    client.write('HTTP/1.1 200 Connection established\r\nProxy-Agent: corvane-test-proxy\r\n\r\n');
    if (head && head.length) upstream.write(head);
    upstream.pipe(client);
    client.pipe(upstream);
  });
  const close = () => { upstream.destroy(); client.destroy(); };
  upstream.on('error', close);
  client.on('error', close);
});

serveOnLoopback(server);

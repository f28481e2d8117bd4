#!/usr/bin/env node
// A web server for the URL download tests, on 127.0.0.1, port 0; prints {"port": N}. Plain HTTP, or
// HTTPS with --cert PEM --key PEM.
//   GET /file?size=N[&seed=S][&status=CODE][&stallAfter=K][&noLength=1]
//       N bytes, byte i being (i * 31 + S) mod 256; another status answers a short text instead;
//       stallAfter sends K bytes and then nothing more; noLength sends the body chunked;
//       headerBytes=H adds one header line of H bytes; length=L declares Content-Length L (any text)
//       and closes the connection after the body; length given twice declares both, each on a line of
//       its own; chunked=1&trailerlength=L sends the body chunked with Content-Length L in its trailer;
//       trailer=T (repeatable) adds the line T to that trailer; line=T (repeatable) writes the header
//       line T right after the first Content-Length line; contentrange=R adds Content-Range R; send=N
//       sends only the first N bytes of the body; statusline=T answers with the status line T as it
//       stands; before=T (repeatable) writes the lines T, then a blank line, ahead of the answer;
//       cutafter=T closes the connection right after the first T in the header, sending nothing more.
//   GET /redirect?to=URL[&size=N]   answers 302 to URL, with N bytes of its own (none by default); the
//       file's statusline, before and length answer it as they answer a file.
//   GET /silence?tag=T     for the /file request that carried tag=T: the milliseconds from its last
//                          written byte to the client closing the connection, once it has closed.
// Ends when the test's standard input closes.
'use strict';

const fs = require('fs');
const http = require('http');
const https = require('https');
const serveOnLoopback = require('./loopback');
const { rawAnswer, answerFromQuery } = require('../objectstore/raw-answer');

const nowMs = () => Number(process.hrtime.bigint()) / 1e6;
const tagged = new Map(); // tag -> { lastWrite, closed, waiting: [callbacks] }

function timing(tag) {
  if (!tagged.has(tag)) tagged.set(tag, { lastWrite: null, closed: null, waiting: [] });
  return tagged.get(tag);
}

function pattern(size, seed) {
  const data = Buffer.alloc(size);
  for (let i = 0; i < size; ++i) data[i] = (i * 31 + seed) & 255;
  return data;
}

const option = (name) => {
  const at = process.argv.indexOf('--' + name);
  return at > 0 ? process.argv[at + 1] : null;
};

const handle = (req, res) => {
  const url = new URL(req.url, 'http://127.0.0.1');
  const q = url.searchParams;
  if (url.pathname === '/silence') {
    const t = timing(q.get('tag'));
    const answer = () => {
      const body = JSON.stringify({ silenceMs: t.closed - t.lastWrite });
      res.writeHead(200, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) });
      res.end(body);
    };
    return t.closed === null ? t.waiting.push(answer) : answer();
  }
  if (url.pathname === '/redirect') {
    if (['statusline', 'before', 'size', 'length'].some((n) => q.has(n))) {
      return rawAnswer(res, 302, { Location: q.get('to') }, pattern(Number(q.get('size') || '0'), 0), answerFromQuery(q));
    }
    res.writeHead(302, { Location: q.get('to'), 'Content-Length': 0 });
    return res.end();
  }
  if (url.pathname !== '/file') {
    res.writeHead(404, { 'Content-Length': 9 });
    return res.end('not found');
  }
  const status = Number(q.get('status') || '200');
  if (status !== 200) {
    const text = `status ${status}\n`;
    res.writeHead(status, { 'Content-Length': Buffer.byteLength(text) });
    return res.end(text);
  }
  const data = pattern(Number(q.get('size') || '0'), Number(q.get('seed') || '0'));
  if (q.getAll('length').length > 1 ||
      ['trailerlength', 'trailer', 'line', 'contentrange', 'send', 'statusline', 'before', 'cutafter'].some((n) => q.has(n))) {
    return rawAnswer(res, 200, {}, data, answerFromQuery(q));
  }
  const headers = q.has('noLength') ? {} : { 'Content-Length': data.length };
  if (q.has('headerBytes')) headers['X-Padding'] = 'p'.repeat(Number(q.get('headerBytes')));
  if (q.has('length')) Object.assign(headers, { 'Content-Length': q.get('length'), Connection: 'close' });
  res.writeHead(200, headers);
  if (q.has('stallAfter')) {
    // Taken before the write: the client cannot have the last byte any earlier.
    const t = q.has('tag') ? timing(q.get('tag')) : null;
    if (t) t.lastWrite = nowMs();
    res.write(data.subarray(0, Number(q.get('stallAfter'))));
    if (t) {
      req.socket.on('close', () => {
        t.closed = nowMs();
        while (t.waiting.length) t.waiting.shift()();
      });
    }
    return undefined; // the rest never comes
  }
  return res.end(data);
};
serveOnLoopback(option('cert') ? https.createServer({ cert: fs.readFileSync(option('cert')),
                                                      key: fs.readFileSync(option('key')) }, handle)
                               : http.createServer(handle));

#!/usr/bin/env node
// A local COS-protocol store for the tests, over HTTPS only. Buckets are virtual hosts
// (bucket.cos.<region>.<domain>); every request's signature is recomputed with the official
// cos-nodejs-sdk-v5 signer (getAuthorization) from the headers and parameters it lists.
// Usage: node server.js --ak KEY --sk SECRET --cert PEM --key PEM [--http2 1] [--bucket NAME ...]; prints
// {"port": N}. With --http2 it offers HTTP/2 first and HTTP/1.1 besides, as the real store does.
// Control requests: see ../objectstore/fake-store.js.
'use strict';

const fs = require('fs');
const http2 = require('http2');
const https = require('https');
const COS = require('cos-nodejs-sdk-v5');
const { createStore, parseArgs, serve } = require('../objectstore/fake-store');

const args = parseArgs(process.argv, ['ak', 'sk', 'cert', 'key', 'http2']);

function bucketOf(req, path) {
  const m = /^([^.]+)\.cos\.[^.]+\./.exec(req.headers.host || '');
  return m ? { bucket: m[1], key: path.slice(1) } : null;
}

function verify(req, url, bucket, key) {
  const auth = {};
  for (const item of (req.headers.authorization || '').split('&')) {
    const eq = item.indexOf('=');
    if (eq > 0) auth[item.slice(0, eq)] = item.slice(eq + 1);
  }
  if (auth['q-sign-algorithm'] !== 'sha1' || !auth['q-signature']) return 'missing or malformed Authorization';
  if (auth['q-ak'] !== args.ak) return 'unknown access key';
  const [start, end] = (auth['q-sign-time'] || '').split(';').map(Number);
  const now = Date.now() / 1000;
  if (!(start <= now && now <= end)) return 'signature expired or not yet valid';
  const listed = (list) => (list ? list.split(';') : []);
  if (!listed(auth['q-header-list']).includes('host')) return 'host must be signed';
  const headers = {};
  for (const name of listed(auth['q-header-list'])) {
    if (req.headers[name] === undefined) return 'signed header missing: ' + name;
    headers[name] = req.headers[name];
  }
  const query = {};
  for (const [k, v] of url.searchParams) {
    if (!listed(auth['q-url-param-list']).includes(k.toLowerCase())) return 'parameter not signed: ' + k;
    query[k] = v;
  }
  const expected = COS.getAuthorization({
    SecretId: args.ak, SecretKey: args.sk, Method: req.method, Pathname: '/' + key, Query: query, Headers: headers,
    KeyTime: auth['q-key-time'],
  });
  return expected === req.headers.authorization ? null : 'signature mismatch';
}

const store = createStore({
  buckets: args.buckets,
  bucketOf,
  verify,
  crcField: 'x-cos-hash-crc64ecma',
  etagOf: (data) => '"' + require('crypto').createHash('md5').update(data).digest('hex') + '"',
  noSuchUploadMessage: 'The specified multipart upload does not exist, the multipart upload might have been aborted or completed.',
});
const tls = { cert: fs.readFileSync(args.cert), key: fs.readFileSync(args.key) };
// HTTP/2 names the host in its :authority field; the signature covers it as host.
const handle = (req, res) => {
  if (req.headers.host === undefined && req.authority) req.headers.host = req.authority;
  store.handle(req, res);
};
serve(args.http2 ? http2.createSecureServer({ ...tls, allowHTTP1: true }, handle) : https.createServer(tls, handle));

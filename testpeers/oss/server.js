#!/usr/bin/env node
// A local OSS-protocol store for the tests. Every request's header signature is recomputed with the
// official ali-oss signer and refused on a mismatch. Buckets are addressed as virtual hosts
// (bucket.<endpoint host>) or, on an address endpoint, as the first path segment.
// Usage: node server.js --ak KEY --sk SECRET [--cert PEM --key PEM] [--bucket NAME ...]; prints
// {"port": N}. With a certificate it serves HTTPS instead of HTTP.
// Control requests: see ../objectstore/fake-store.js.
'use strict';

const fs = require('fs');
const http = require('http');
const https = require('https');
const signUtils = require('ali-oss/lib/common/signUtils');
const { createStore, parseArgs, serve, isAddressHost } = require('../objectstore/fake-store');

const args = parseArgs(process.argv, ['ak', 'sk', 'cert', 'key']);

function bucketOf(req, path) {
  const hostname = (req.headers.host || '').replace(/:\d+$/, '');
  if (isAddressHost(hostname)) {
    const m = /^\/([^/]+)\/(.*)$/.exec(path);
    return m ? { bucket: m[1], key: m[2] } : null;
  }
  const dot = hostname.indexOf('.');
  return dot > 0 ? { bucket: hostname.slice(0, dot), key: path.slice(1) } : null;
}

function verify(req, url, bucket, key) {
  const m = /^OSS ([^:]+):(.+)$/.exec(req.headers.authorization || '');
  if (!m) return 'missing or malformed Authorization';
  if (m[1] !== args.ak) return 'unknown access key';
  const dateText = req.headers['x-oss-date'] || req.headers.date;
  const date = new Date(dateText);
  if (!dateText || Number.isNaN(date.getTime()) || Math.abs(Date.now() - date.getTime()) > 15 * 60 * 1000) {
    return 'bad request date';
  }
  const parameters = {};
  for (const [k, v] of url.searchParams) parameters[k] = v;
  // With x-oss-date the signer takes the date from it; otherwise the Date header stands in its place.
  const canonical = signUtils.buildCanonicalString(req.method, `/${bucket}/${key}`, { headers: req.headers, parameters },
    req.headers['x-oss-date'] ? undefined : req.headers.date);
  const expected = signUtils.authorization(args.ak, args.sk, canonical);
  return expected === req.headers.authorization ? null : 'signature mismatch';
}

const store = createStore({
  buckets: args.buckets,
  bucketOf,
  verify,
  crcField: 'x-oss-hash-crc64ecma',
  etagOf: (data) => '"' + require('crypto').createHash('md5').update(data).digest('hex').toUpperCase() + '"',
  noSuchUploadMessage: 'The specified upload does not exist. The upload ID may be invalid, or the upload may have been aborted or completed.',
});
serve(args.cert ? https.createServer({ cert: fs.readFileSync(args.cert), key: fs.readFileSync(args.key) }, store.handle)
  : http.createServer(store.handle));

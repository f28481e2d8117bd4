#!/usr/bin/env node
// A local S3 store for the tests: s3rver behind a proxy that checks every request's SigV4
// signature with the official signer and applies Amazon's 5 MiB minimum for non-final parts.
// Usage: node server.js --dir DIR [--ak KEY --sk SECRET] [--bucket NAME ...]
// Prints one JSON line {"port": N} on standard output once it listens on 127.0.0.1.
// Control: GET /__control/fail?op=OP&times=N&status=S[&code=C&message=M] injects failures (times=-1: always),
//          GET /__control/stats answers the per-operation request counts and part sizes,
//          GET /__control/getanswer?key=K[&status=S][&length=L...][&send=N][&etag=T][&contentrange=R]
//              [&chunked=1][&trailerlength=L][&trailer=T...][&line=T...][&cutafter=T] makes every GET of key K
//              answer as ../objectstore/raw-answer.js says: another status, Content-Length texts (none: no
//              length), at most N body bytes and closing, another ETag or Content-Range, a chunked body with a
//              length or other lines in its trailer, header lines as they stand after the first length, the
//              connection closed right after the first T in the header.
'use strict';

const http = require('http');
const crypto = require('crypto');
const S3rver = require('s3rver');
const { SignatureV4 } = require('@smithy/signature-v4');
const { Hash } = require('@smithy/hash-node');
const { rawAnswer, answerFromQuery } = require('../objectstore/raw-answer');

const MIN_PART = 5 * 1024 * 1024;

function parseArgs(argv) {
  const args = { dir: null, ak: 'S3RVER', sk: 'S3RVER', buckets: [] };
  for (let i = 2; i < argv.length; i += 2) {
    const v = argv[i + 1];
    switch (argv[i]) {
      case '--dir': args.dir = v; break;
      case '--ak': args.ak = v; break;
      case '--sk': args.sk = v; break;
      case '--bucket': args.buckets.push(v); break;
      default: throw new Error('unknown argument ' + argv[i]);
    }
  }
  if (!args.dir) throw new Error('--dir is required');
  return args;
}

// Encoding of one path segment in the canonical request: everything but unreserved characters.
function awsEscape(s) {
  return encodeURIComponent(s).replace(/[!'()*]/g, (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());
}

// The path exactly as sent ("." segments and "//" included), only its escaping made canonical.
function canonicalPath(rawPath) {
  return rawPath.split('/').map((seg) => awsEscape(decodeURIComponent(seg))).join('/');
}

// s3rver keeps an object in a file named after its key and drops empty, "." and ".." segments on
// the way, so distinct keys would share a file (or leave the store). Such segments, and those
// starting with "~", get one "~" in front: the mapping is one-to-one and leaves ordinary keys alone.
function storedPath(rawPath) {
  const segments = rawPath.split('/');
  if (segments.length < 3 || (segments.length === 3 && segments[2] === '')) return rawPath; // the bucket itself
  return segments.map((seg, i) => {
    if (i < 2) return seg;
    let text;
    try { text = decodeURIComponent(seg); } catch (e) { return seg; }
    return text === '' || text === '.' || text === '..' || text.startsWith('~') ? '~' + seg : seg;
  }).join('/');
}

function parseAuthorization(value) {
  const m = /^AWS4-HMAC-SHA256 Credential=([^/]+)\/(\d{8})\/([^/]+)\/([^/]+)\/aws4_request,\s*SignedHeaders=([^,]+),\s*Signature=([0-9a-f]{64})$/.exec(value || '');
  if (!m) return null;
  return { ak: m[1], date: m[2], region: m[3], service: m[4], signed: m[5].split(';'), signature: m[6] };
}

function amzDate(text) {
  const m = /^(\d{4})(\d{2})(\d{2})T(\d{2})(\d{2})(\d{2})Z$/.exec(text || '');
  return m ? new Date(Date.UTC(+m[1], m[2] - 1, +m[3], +m[4], +m[5], +m[6])) : null;
}

function classify(method, query) {
  if (method === 'HEAD') return 'head';
  if (method === 'GET') return 'get';
  if (method === 'PUT' && query.has('partNumber') && query.has('uploadId')) return 'part';
  if (method === 'PUT') return 'put';
  if (method === 'POST' && query.has('uploads')) return 'initiate';
  if (method === 'POST' && query.has('uploadId')) return 'complete';
  if (method === 'DELETE') return 'delete';
  return 'other';
}

function s3Error(res, status, code, message) {
  const body = `<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>${code}</Code><Message>${message}</Message></Error>`;
  res.writeHead(status, { 'Content-Type': 'application/xml', 'Content-Length': Buffer.byteLength(body) });
  res.end(body);
}

async function main() {
  const args = parseArgs(process.argv);
  const s3 = new S3rver({
    address: '127.0.0.1', port: 0, silent: true, directory: args.dir,
    configureBuckets: args.buckets.map((name) => ({ name })),
  });
  const { port: s3Port } = await s3.run();

  const signer = new SignatureV4({
    credentials: { accessKeyId: args.ak, secretAccessKey: args.sk },
    region: 'us-east-1', service: 's3', sha256: Hash.bind(null, 'sha256'), uriEscapePath: false,
  });

  const failures = new Map(); // op -> { times, status }
  const counts = {};
  const partSizes = new Map(); // uploadId -> Map(partNumber -> size)
  const rejected = [];
  const getAnswers = new Map(); // key -> hostile answer (raw-answer.js)

  async function verify(req, rawPath, url, body) {
    const auth = parseAuthorization(req.headers.authorization);
    if (!auth) return 'missing or malformed Authorization';
    if (auth.ak !== args.ak) return 'unknown access key';
    if (!auth.signed.includes('host') || !auth.signed.includes('x-amz-date')) return 'host and x-amz-date must be signed';
    const date = amzDate(req.headers['x-amz-date']);
    if (!date || Math.abs(Date.now() - date.getTime()) > 15 * 60 * 1000) return 'bad x-amz-date';
    const declared = req.headers['x-amz-content-sha256'];
    if (!declared) return 'missing x-amz-content-sha256';
    if (declared !== 'UNSIGNED-PAYLOAD' && declared !== crypto.createHash('sha256').update(body).digest('hex')) {
      return 'x-amz-content-sha256 does not match the body';
    }
    const headers = {};
    for (const name of auth.signed) {
      const v = req.headers[name];
      if (v === undefined) return 'signed header missing: ' + name;
      headers[name] = Array.isArray(v) ? v.join(',') : v;
    }
    const query = {};
    for (const [k, v] of url.searchParams) {
      if (k in query) query[k] = [].concat(query[k], v); else query[k] = v;
    }
    const signed = await signer.sign({
      method: req.method, protocol: 'http:', hostname: '127.0.0.1', path: canonicalPath(rawPath),
      query, headers, body,
    }, { signingDate: date, signingRegion: auth.region, signingService: auth.service });
    const expected = /Signature=([0-9a-f]{64})/.exec(signed.headers.authorization)[1];
    return expected === auth.signature ? null : 'signature mismatch';
  }

  function control(url, res) {
    if (url.pathname === '/__control/fail') {
      failures.set(url.searchParams.get('op'), {
        times: Number(url.searchParams.get('times') || '1'),
        status: Number(url.searchParams.get('status') || '500'),
        code: url.searchParams.get('code') || 'InternalError',
        message: url.searchParams.get('message') || 'injected failure',
      });
    } else if (url.pathname === '/__control/getanswer') {
      getAnswers.set(url.searchParams.get('key'), answerFromQuery(url.searchParams));
    } else if (url.pathname === '/__control/reset') {
      failures.clear();
      getAnswers.clear();
      for (const k of Object.keys(counts)) delete counts[k];
    }
    const parts = {};
    for (const [id, m] of partSizes) parts[id] = Object.fromEntries(m);
    const body = JSON.stringify({ counts, parts, rejected });
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(body);
  }

  function checkPartSizes(url, body) {
    const sizes = partSizes.get(url.searchParams.get('uploadId')) || new Map();
    const numbers = [...body.toString('utf8').matchAll(/<PartNumber>\s*(\d+)\s*<\/PartNumber>/g)].map((m) => Number(m[1]));
    for (let i = 0; i + 1 < numbers.length; ++i) {
      if ((sizes.get(numbers[i]) ?? 0) < MIN_PART) return false;
    }
    return true;
  }

  const proxy = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const body = Buffer.concat(chunks);
      const rawPath = req.url.split('?')[0];
      const rawQuery = req.url.slice(rawPath.length);
      const url = new URL(req.url, 'http://127.0.0.1'); // the query only: its path is normalised
      if (rawPath.startsWith('/__control/')) return control(url, res);
      const op = classify(req.method, url.searchParams);
      counts[op] = (counts[op] || 0) + 1;
      let why;
      try {
        why = await verify(req, rawPath, url, body);
      } catch (e) {
        why = 'unreadable request: ' + e.message;
      }
      if (why) {
        rejected.push(`${req.method} ${req.url}: ${why}`);
        return s3Error(res, 403, 'SignatureDoesNotMatch', why);
      }
      const fail = failures.get(op);
      if (fail && fail.times !== 0) {
        if (fail.times > 0) fail.times -= 1;
        return s3Error(res, fail.status, fail.code, fail.message);
      }
      if (op === 'complete' && !checkPartSizes(url, body)) {
        return s3Error(res, 400, 'EntityTooSmall', 'Your proposed upload is smaller than the minimum allowed object size.');
      }
      const headers = { ...req.headers, authorization: req.headers.authorization.replace(/Credential=[^/]+/, 'Credential=S3RVER') };
      const upstream = http.request({ host: '127.0.0.1', port: s3Port, method: req.method, path: storedPath(rawPath) + rawQuery, headers }, (up) => {
        if (op === 'part' && up.statusCode === 200) {
          const id = url.searchParams.get('uploadId');
          if (!partSizes.has(id)) partSizes.set(id, new Map());
          partSizes.get(id).set(Number(url.searchParams.get('partNumber')), body.length);
        }
        const key = decodeURIComponent(rawPath.split('/').slice(2).join('/'));
        const hostile = op === 'get' && up.statusCode === 200 ? getAnswers.get(key) : undefined;
        if (hostile) {
          const body = [];
          up.on('data', (c) => body.push(c));
          up.on('end', () => rawAnswer(res, 200, up.headers, Buffer.concat(body), hostile));
          return;
        }
        res.writeHead(up.statusCode, up.headers);
        up.pipe(res);
      });
      upstream.on('error', (e) => s3Error(res, 502, 'BadGateway', e.message));
      upstream.end(body);
    });
  });
  proxy.listen(0, '127.0.0.1', () => {
    process.stdout.write(JSON.stringify({ port: proxy.address().port }) + '\n');
  });
  const stop = () => { proxy.close(); s3.close().finally(() => process.exit(0)); };
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  process.stdin.on('end', stop); // the test's pipe closes when it goes
  process.stdin.resume();
}

main().catch((e) => { console.error(e); process.exit(1); });

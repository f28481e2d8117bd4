#!/usr/bin/env node
// Drives the COS fake with the official cos-nodejs-sdk-v5 client over HTTPS: simple and multipart
// uploads, metadata, ranged reads, and a refused wrong secret. Prints "ok" or fails with the reason.
// Virtual-host names under DOMAIN are sent to 127.0.0.1; the fake's CA comes from NODE_EXTRA_CA_CERTS.
// Usage: node validate.js DOMAIN AK SK BUCKET REGION
'use strict';

const assert = require('assert');
const crypto = require('crypto');
const dns = require('dns');
const fs = require('fs');
const os = require('os');
const path = require('path');
const COS = require('cos-nodejs-sdk-v5');

const [domain, ak, sk, bucket, region] = process.argv.slice(2);
const hostname = domain.replace(/:\d+$/, '');
const lookup = dns.lookup;
dns.lookup = (name, options, callback) => {
  if (typeof options === 'function') { callback = options; options = {}; }
  if (!name.endsWith('.' + hostname)) return lookup(name, options, callback);
  return options.all ? callback(null, [{ address: '127.0.0.1', family: 4 }]) : callback(null, '127.0.0.1', 4);
};

function call(client, method, params) {
  return new Promise((resolve, reject) => client[method](params, (err, data) => (err ? reject(err) : resolve(data))));
}

async function main() {
  const client = new COS({ SecretId: ak, SecretKey: sk, Domain: `{Bucket}.cos.{Region}.${domain}`, Protocol: 'https:' });
  const base = { Bucket: bucket, Region: region };

  const small = crypto.randomBytes(1000);
  await call(client, 'putObject', { ...base, Key: 'official/small.bin', Body: small });
  const head = await call(client, 'headObject', { ...base, Key: 'official/small.bin' });
  assert.strictEqual(Number(head.headers['content-length']), small.length);
  const range = await call(client, 'getObject', { ...base, Key: 'official/small.bin', Range: 'bytes=10-19' });
  assert.deepStrictEqual(range.Body, small.subarray(10, 20));

  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'cos-validate-'));
  const big = crypto.randomBytes(2 * 1024 * 1024 + 7);
  fs.writeFileSync(path.join(dir, 'big.bin'), big);
  await call(client, 'sliceUploadFile', { ...base, Key: 'official/big key.bin', FilePath: path.join(dir, 'big.bin'),
                                          ChunkSize: 1024 * 1024 });
  const whole = await call(client, 'getObject', { ...base, Key: 'official/big key.bin' });
  assert.deepStrictEqual(whole.Body, big);

  const wrong = new COS({ SecretId: ak, SecretKey: sk + 'x', Domain: `{Bucket}.cos.{Region}.${domain}`, Protocol: 'https:' });
  await assert.rejects(call(wrong, 'putObject', { ...base, Key: 'official/refused.bin', Body: small }),
    (e) => e.statusCode === 403);
  console.log('ok');
}

main().catch((e) => { console.error(e); process.exit(1); });

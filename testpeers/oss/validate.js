#!/usr/bin/env node
// Drives the OSS fake with the official ali-oss client: simple and multipart uploads, metadata,
// ranged and whole reads, and a refused wrong secret. Prints "ok" or fails with the reason.
// Virtual-host names under the endpoint's host are sent to 127.0.0.1.
// Usage: node validate.js ENDPOINT AK SK BUCKET      (ENDPOINT like http://oss.localhost:PORT)
'use strict';

const assert = require('assert');
const crypto = require('crypto');
const fs = require('fs');
const os = require('os');
const path = require('path');
const dns = require('dns');
const OSS = require('ali-oss');

const [endpoint, ak, sk, bucket] = process.argv.slice(2);
const hostname = new URL(endpoint).hostname;
const lookup = dns.lookup;
dns.lookup = (name, options, callback) => {
  if (typeof options === 'function') { callback = options; options = {}; }
  if (!name.endsWith('.' + hostname)) return lookup(name, options, callback);
  return options.all ? callback(null, [{ address: '127.0.0.1', family: 4 }]) : callback(null, '127.0.0.1', 4);
};

async function main() {
  const client = new OSS({ endpoint, accessKeyId: ak, accessKeySecret: sk, bucket });

  const small = crypto.randomBytes(1000);
  await client.put('official/small.bin', small);
  const head = await client.head('official/small.bin');
  assert.strictEqual(Number(head.res.headers['content-length']), small.length);
  assert.ok(head.res.headers['last-modified']);
  const range = await client.get('official/small.bin', { headers: { Range: 'bytes=10-19' } });
  assert.deepStrictEqual(range.content, small.subarray(10, 20));

  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'oss-validate-'));
  const big = crypto.randomBytes(300 * 1024 + 7);
  fs.writeFileSync(path.join(dir, 'big.bin'), big);
  await client.multipartUpload('official/big key.bin', path.join(dir, 'big.bin'), { partSize: 100 * 1024, parallel: 2 });
  const whole = await client.get('official/big key.bin');
  assert.deepStrictEqual(whole.content, big);

  const wrong = new OSS({ endpoint, accessKeyId: ak, accessKeySecret: sk + 'x', bucket });
  await assert.rejects(wrong.put('official/refused.bin', small), (e) => e.status === 403);
  console.log('ok');
}

main().catch((e) => { console.error(e); process.exit(1); });

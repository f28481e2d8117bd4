// The object protocol that the OSS and COS fakes share: an in-memory store behind HEAD, PUT,
// multipart initiate / part / completion and ranged GET, with every request's signature checked
// by the caller's verify function (the vendor's own signer) and failures injected on demand.
//
// Control requests (unsigned, under /__control/):
//   fail?op=OP&times=N[&after=K][&status=S]   the next N requests of OP (after K good ones) fail; N=-1: always
//   nosuchupload?times=N                      completions finish the object but answer "no such upload"
//   stall?after=K                             the GET after K good ones sends half its body and stalls
//   cut?times=N                               the next N GETs (-1: every one) send half their body, then
//                                             end it abruptly: HTTP/2 resets the stream, HTTP/1.1 closes
//                                             the connection
//   headanswer?key=K[&after=A][&length=L...][&etag=T][&crc=C...][&before=T...][&leading=T...]
//                                             HEADs of key K after the first A answer as a hostile answer
//                                             (below) of the object's size: Content-Length L (each given on a
//                                             line of its own), ETag T (none: no ETag), checksum texts C (each
//                                             on a line of its own; none: no checksum), a block ahead of the
//                                             answer, header lines right after its status line
//   getanswer?key=K[&after=A][&slice=F][&status=S][&length=L...][&send=N][&etag=T][&crc=C...]
//            [&contentrange=R][&chunked=1][&trailerlength=L][&trailer=T...][&line=T...][&before=T...][&cutafter=T]
//                                             GETs of key K after the first A answer as raw-answer.js says:
//                                             another status, Content-Length texts (none: no length), at most
//                                             N body bytes and closing, another ETag (none: no ETag), other
//                                             checksum texts, another Content-Range, a chunked body with a
//                                             length or other lines in its trailer, header lines as they
//                                             stand after the first length, a block ahead of the answer (an
//                                             interim one, say), the connection closed right after the first
//                                             T in the header. slice=F sends the bytes asked for from
//                                             offset F instead, with a Content-Range that says so. Texts may
//                                             name {first}, {last} (the range asked), {size} and {crc} (the
//                                             object's), {length} and {half} (the body's length and half of it).
//   putanswer?key=K[&cutafter=T]...         PUTs of key K (of a whole object, not a part) store it, then
//                                             answer as raw-answer.js says (a header block cut off, say)
//   complete200?key=K&times=N&body=error|phrase|empty
//                                             the next N completions of key K answer 200 with an <Error>
//                                             document (phrase: its message is the no-such-upload text,
//                                             and the object is finished) or an empty body; error and
//                                             empty leave the upload unfinished
//   object?bucket=B&key=K[&mtime=SECONDS]     PUT: store the body; GET: the object's bytes (404 if none)
//   stats                                     counts per operation, rejected requests, parts, completions,
//                                             ranges ([first, last, key] of each ranged GET), versions (the
//                                             HTTP versions the object requests came in)
//   reset                                     forgets counts and injections (objects stay)
// OP is one of head, get, put, initiate, part, complete.
//
// Like the real stores, HEAD and GET answers state the whole object's CRC-64 (crc64.js) in the field
// options.crcField, ranged GETs included. Over HTTP/2 a GET's body carries no Content-Length: its frames
// say where it ends, and the protocol leaves the field out.
'use strict';

const crypto = require('crypto');
const http2 = require('http2');
const { crc64 } = require('./crc64');
const { rawAnswer, answerFromQuery } = require('./raw-answer');

function classify(method, query) {
  if (method === 'HEAD') return 'head';
  if (method === 'GET' && query.has('uploads')) return 'list';
  if (method === 'GET') return 'get';
  if (method === 'PUT' && query.has('partNumber') && query.has('uploadId')) return 'part';
  if (method === 'PUT') return 'put';
  if (method === 'POST' && query.has('uploads')) return 'initiate';
  if (method === 'POST' && query.has('uploadId')) return 'complete';
  return 'other';
}

function xmlEscape(s) {
  return String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

// options: verify(req, url, bucket, key) -> reason or null; bucketOf(req, decoded path) -> {bucket, key} or null;
// noSuchUploadMessage; etagOf(buffer) -> quoted tag; crcField, the field that states the CRC-64.
function createStore(options) {
  const buckets = new Map(); // name -> Map(key -> {data, etag, mtime})
  for (const b of options.buckets) buckets.set(b, new Map());
  const uploads = new Map(); // id -> {bucket, key, parts: Map(number -> {data, etag})}
  let state;
  const reset = () => {
    state = { counts: {}, rejected: [], parts: {}, completions: [], ranges: [], failures: new Map(),
              noSuchUpload: 0, stallAfter: -1, goodGets: 0, headAnswer: new Map(), complete200: new Map(),
              getAnswer: new Map(), putAnswer: new Map(), cuts: 0, versions: new Set() };
  };
  reset();
  const stalled = [];

  function error(res, status, code, message) {
    const body = `<?xml version="1.0" encoding="UTF-8"?>\n<Error><Code>${code}</Code><Message>${xmlEscape(message)}</Message>` +
      `<RequestId>${crypto.randomBytes(8).toString('hex')}</RequestId></Error>`;
    res.writeHead(status, { 'Content-Type': 'application/xml', 'Content-Length': Buffer.byteLength(body) });
    res.end(body);
  }
  // A completion refused after its status line was sent: 200, then the reason (or nothing).
  function completeAnswer200(res, kind) {
    if (kind === 'empty') {
      res.writeHead(200, { 'Content-Type': 'application/xml', 'Content-Length': 0 });
      return res.end();
    }
    return kind === 'phrase' ? error(res, 200, 'NoSuchUpload', options.noSuchUploadMessage)
      : error(res, 200, 'InternalError', 'We encountered an internal error. Please try again.');
  }
  function xml(res, body) {
    const text = `<?xml version="1.0" encoding="UTF-8"?>\n${body}`;
    res.writeHead(200, { 'Content-Type': 'application/xml', 'Content-Length': Buffer.byteLength(text) });
    res.end(text);
  }
  function store(bucket, key, data, mtime) {
    const obj = { data, etag: options.etagOf(data), mtime: mtime ?? new Date() };
    buckets.get(bucket).set(key, obj);
    return obj;
  }
  // Worked out once, when first asked for: most objects the tests store are only uploaded.
  function crcOf(obj) {
    if (obj.crc === undefined) obj.crc = crc64(obj.data);
    return obj.crc;
  }
  function objectHeaders(obj) {
    return { ETag: obj.etag, 'Last-Modified': obj.mtime.toUTCString(), 'Content-Type': 'application/octet-stream',
             [options.crcField]: crcOf(obj) };
  }
  const hostileFrom = (q) => answerFromQuery(q, { crc: options.crcField });

  function control(req, url, body, res) {
    const q = url.searchParams;
    switch (url.pathname) {
      case '/__control/fail':
        state.failures.set(q.get('op'), { times: Number(q.get('times') || '1'), after: Number(q.get('after') || '0'),
                                          status: Number(q.get('status') || '500') });
        break;
      case '/__control/nosuchupload': state.noSuchUpload = Number(q.get('times') || '1'); break;
      case '/__control/stall': state.stallAfter = Number(q.get('after') || '0'); state.goodGets = 0; break;
      case '/__control/cut': state.cuts = Number(q.get('times') || '1'); break;
      case '/__control/headanswer':
        state.headAnswer.set(q.get('key'), { ...hostileFrom(q), after: Number(q.get('after') || '0') });
        break;
      case '/__control/getanswer':
        state.getAnswer.set(q.get('key'), { ...hostileFrom(q), after: Number(q.get('after') || '0'),
                                            slice: q.has('slice') ? Number(q.get('slice')) : null });
        break;
      case '/__control/putanswer': state.putAnswer.set(q.get('key'), hostileFrom(q)); break;
      case '/__control/complete200':
        state.complete200.set(q.get('key'), { times: Number(q.get('times') || '1'), body: q.get('body') || 'error' });
        break;
      case '/__control/reset':
        reset();
        while (stalled.length) stalled.pop().destroy();
        break;
      case '/__control/object': {
        const b = buckets.get(q.get('bucket'));
        if (!b) return error(res, 404, 'NoSuchBucket', 'no such bucket');
        if (req.method === 'PUT') {
          store(q.get('bucket'), q.get('key'), body, q.has('mtime') ? new Date(Number(q.get('mtime')) * 1000) : undefined);
          break;
        }
        const obj = b.get(q.get('key'));
        if (!obj) return error(res, 404, 'NoSuchKey', 'no such key');
        res.writeHead(200, { 'Content-Length': obj.data.length });
        return res.end(obj.data);
      }
      case '/__control/stats': break;
      default: return error(res, 404, 'NoSuchControl', url.pathname);
    }
    const out = JSON.stringify({ counts: state.counts, rejected: state.rejected, parts: state.parts,
                                 completions: state.completions, ranges: state.ranges, versions: [...state.versions] });
    res.writeHead(200, { 'Content-Type': 'application/json' });
    res.end(out);
  }

  function injected(op) {
    const f = state.failures.get(op);
    if (!f || f.times === 0) return null;
    if (f.after > 0) { f.after -= 1; return null; }
    if (f.times > 0) f.times -= 1;
    return f.status;
  }

  function handle(req, res) {
    // A client that goes away mid-request (a program ending, a stalled read cut off) is no failure here.
    req.on('error', () => {});
    res.on('error', () => {});
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks);
      const url = new URL(req.url, 'http://127.0.0.1');
      if (url.pathname.startsWith('/__control/')) return control(req, url, body, res);
      const op = classify(req.method, url.searchParams);
      state.counts[op] = (state.counts[op] || 0) + 1;
      state.versions.add(req.httpVersion);
      // Keys may hold "." and ".." segments: the path as sent, never normalised.
      let rawPath;
      try {
        rawPath = decodeURIComponent(req.url.split('?')[0]);
      } catch (e) {
        return error(res, 400, 'InvalidURI', e.message);
      }
      const target = options.bucketOf(req, rawPath);
      if (!target) return error(res, 400, 'InvalidURI', 'no bucket in ' + req.headers.host + req.url);
      const { bucket, key } = target;
      const why = options.verify(req, url, bucket, key);
      if (why) {
        state.rejected.push(`${req.method} ${req.url}: ${why}`);
        return error(res, 403, 'SignatureDoesNotMatch', why);
      }
      if (!buckets.has(bucket)) return error(res, 404, 'NoSuchBucket', 'The specified bucket does not exist.');
      const status = injected(op);
      if (status) return error(res, status, 'InternalError', 'injected failure');
      const objects = buckets.get(bucket);
      const q = url.searchParams;
      switch (op) {
        case 'head': {
          const obj = objects.get(key);
          if (!obj) { res.writeHead(404); return res.end(); }
          const hostile = state.headAnswer.get(key);
          if (hostile && hostile.after > 0) {
            hostile.after -= 1;
          } else if (hostile) {
            return rawAnswer(res, 200, objectHeaders(obj), obj.data, { ...hostile, send: 0 },
                             { size: obj.data.length, crc: crcOf(obj) });
          }
          res.writeHead(200, { ...objectHeaders(obj), 'Content-Length': obj.data.length });
          return res.end();
        }
        case 'get': {
          const obj = objects.get(key);
          if (!obj) return error(res, 404, 'NoSuchKey', 'The specified key does not exist.');
          let data = obj.data;
          let status = 200;
          const headers = objectHeaders(obj);
          const asked = { first: 0, last: obj.data.length - 1, size: obj.data.length, crc: crcOf(obj) };
          const m = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range || '');
          if (m) {
            const first = Number(m[1]);
            const last = Math.min(m[2] === '' ? obj.data.length - 1 : Number(m[2]), obj.data.length - 1);
            if (first > last) return error(res, 416, 'InvalidRange', 'The requested range cannot be satisfied.');
            Object.assign(asked, { first, last });
            data = obj.data.subarray(first, last + 1);
            status = 206;
            headers['Content-Range'] = `bytes ${first}-${last}/${obj.data.length}`;
            state.ranges.push([first, last, key]);
          }
          if (req.httpVersionMajor < 2) headers['Content-Length'] = data.length;
          const hostile = state.getAnswer.get(key);
          if (hostile && hostile.after > 0) {
            hostile.after -= 1;
          } else if (hostile) {
            if (hostile.slice !== null) {
              const from = Math.min(hostile.slice, obj.data.length);
              data = obj.data.subarray(from, from + data.length);
              headers['Content-Range'] = `bytes ${from}-${from + data.length - 1}/${obj.data.length}`;
            }
            return rawAnswer(res, status, headers, data, hostile, asked);
          }
          if (state.stallAfter >= 0 && state.goodGets >= state.stallAfter) {
            state.stallAfter = -1;
            res.writeHead(status, headers);
            res.write(data.subarray(0, Math.floor(data.length / 2)));
            // A client already gone has left no socket to cut.
            if (res.socket) stalled.push(res.socket);
            return undefined; // never ends
          }
          if (state.cuts !== 0) {
            if (state.cuts > 0) state.cuts -= 1;
            res.writeHead(status, headers);
            return res.write(data.subarray(0, Math.floor(data.length / 2)), () => {
              if (res.stream) res.stream.close(http2.constants.NGHTTP2_INTERNAL_ERROR);
              else res.socket.destroy();
            });
          }
          state.goodGets += 1;
          res.writeHead(status, headers);
          return res.end(data);
        }
        case 'list': // clients look for an upload to resume first; none is ever offered
          return xml(res, `<ListMultipartUploadsResult><Bucket>${xmlEscape(bucket)}</Bucket></ListMultipartUploadsResult>`);
        case 'put': {
          const obj = store(bucket, key, body);
          const hostile = state.putAnswer.get(key);
          if (hostile) return rawAnswer(res, 200, { ETag: obj.etag }, Buffer.alloc(0), hostile);
          res.writeHead(200, { ETag: obj.etag, 'Content-Length': 0 });
          return res.end();
        }
        case 'initiate': {
          const id = crypto.randomBytes(16).toString('hex').toUpperCase();
          uploads.set(id, { bucket, key, parts: new Map() });
          return xml(res, `<InitiateMultipartUploadResult><Bucket>${xmlEscape(bucket)}</Bucket><Key>${xmlEscape(key)}</Key>` +
            `<UploadId>${id}</UploadId></InitiateMultipartUploadResult>`);
        }
        case 'part': {
          const id = q.get('uploadId');
          const upload = uploads.get(id);
          if (!upload || upload.bucket !== bucket || upload.key !== key) {
            return error(res, 404, 'NoSuchUpload', options.noSuchUploadMessage);
          }
          const number = Number(q.get('partNumber'));
          const etag = options.etagOf(body);
          upload.parts.set(number, { data: body, etag });
          (state.parts[id] ||= {})[number] = body.length;
          res.writeHead(200, { ETag: etag, 'Content-Length': 0 });
          return res.end();
        }
        case 'complete': {
          const id = q.get('uploadId');
          const upload = uploads.get(id);
          if (!upload || upload.bucket !== bucket || upload.key !== key) {
            return error(res, 404, 'NoSuchUpload', options.noSuchUploadMessage);
          }
          const listed = [...body.toString('utf8').matchAll(/<Part>\s*<PartNumber>\s*(\d+)\s*<\/PartNumber>\s*<ETag>([^<]*)<\/ETag>\s*<\/Part>/g)]
            .map((m) => ({ number: Number(m[1]), etag: m[2].replace(/&quot;/g, '"') }));
          state.completions.push({ uploadId: id, parts: listed });
          if (listed.length === 0) return error(res, 400, 'MalformedXML', 'no parts listed');
          const buffers = [];
          for (let i = 0; i < listed.length; ++i) {
            const part = upload.parts.get(listed[i].number);
            if (i > 0 && listed[i].number <= listed[i - 1].number) return error(res, 400, 'InvalidPartOrder', 'parts out of order');
            if (!part || part.etag !== listed[i].etag) return error(res, 400, 'InvalidPart', 'part ' + listed[i].number);
            buffers.push(part.data);
          }
          const refused = state.complete200.get(key);
          if (refused && refused.times !== 0) {
            if (refused.times > 0) refused.times -= 1;
            if (refused.body !== 'phrase') return completeAnswer200(res, refused.body);
            store(bucket, key, Buffer.concat(buffers));
            uploads.delete(id);
            return completeAnswer200(res, refused.body);
          }
          const obj = store(bucket, key, Buffer.concat(buffers));
          uploads.delete(id);
          if (state.noSuchUpload !== 0) {
            // The upload is done, but the answer says otherwise: a lost answer and its retry.
            if (state.noSuchUpload > 0) state.noSuchUpload -= 1;
            return error(res, 404, 'NoSuchUpload', options.noSuchUploadMessage);
          }
          return xml(res, `<CompleteMultipartUploadResult><Bucket>${xmlEscape(bucket)}</Bucket><Key>${xmlEscape(key)}</Key>` +
            `<ETag>${xmlEscape(obj.etag)}</ETag></CompleteMultipartUploadResult>`);
        }
        default:
          return error(res, 405, 'MethodNotAllowed', req.method + ' ' + req.url);
      }
    });
  }
  return { handle };
}

function parseArgs(argv, known) {
  const args = { buckets: [] };
  for (let i = 2; i < argv.length; i += 2) {
    const name = argv[i].replace(/^--/, '');
    if (name === 'bucket') args.buckets.push(argv[i + 1]);
    else if (known.includes(name)) args[name] = argv[i + 1];
    else throw new Error('unknown argument ' + argv[i]);
  }
  return args;
}

// Listens on 127.0.0.1, port 0, prints {"port": N} and ends when the test's standard input closes.
function serve(server) {
  process.on('uncaughtException', (e) => console.error('store peer:', e));
  server.listen(0, '127.0.0.1', () => {
    process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
  });
  const stop = () => process.exit(0);
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
  process.stdin.on('end', stop);
  process.stdin.resume();
}

function isAddressHost(hostname) {
  return hostname === 'localhost' || /^[0-9.]+$/.test(hostname) || hostname.startsWith('[');
}

module.exports = { createStore, parseArgs, serve, isAddressHost };

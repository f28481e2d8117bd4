// An answer written straight to the socket, so that it can say what no well-behaved server would:
// any Content-Length text, none or several, another ETag or none, another status or Content-Range, a
// chunked body with a length in its trailer, and fewer bytes than declared before it closes.
// hostile (every member optional; texts may name {length}, the body's true length, {half}, half of it
// rounded down, {status}, the answer's status, and whatever the caller's vars hold, each as {name}):
//   before        lines of a block written ahead of the answer, each as it stands, then the block's end:
//                 an interim answer, say, spelt as no well-behaved server would
//   blockEnd      the line that ends each header block, as it stands, instead of a blank line
//   statusLine    the answer's status line as it stands, instead of the server's own
//   leading       header lines written as they stand right after the status line (a folded line, say)
//   status        the status instead of the server's own
//   lengths       Content-Length texts, each on a line of its own; ['none']: no length; none given:
//                 the true length (no length for a chunked body)
//   send          at most this many body bytes
//   etag          ETag text, 'none' or null (the server's own)
//   contentRange  Content-Range text, 'none' or null (the server's own)
//   chunked       the body in chunked encoding
//   trailerLength a Content-Length text in the chunked body's trailer
//   trailer       further lines of the chunked body's trailer, each as it stands
//   lines         header lines written as they stand right after the first Content-Length line (a line
//                 that looks like a status line, say)
//   fields        { name: [texts] }: the field name's texts instead of the server's own, each on a line
//                 of its own; ['none']: no such field
//   cutAfter      the connection closes right after the first place the header blocks hold this text:
//                 nothing that follows it is sent (a header block that never ends, say)
'use strict';

const http = require('http');

// The hostile answer that a control request's query describes (see the members above); fieldNames maps
// further query names to the fields whose texts they give (every value of the name, in order).
function answerFromQuery(q, fieldNames = {}) {
  const fields = {};
  for (const [query, field] of Object.entries(fieldNames)) if (q.has(query)) fields[field] = q.getAll(query);
  return {
    before: q.getAll('before'),
    blockEnd: q.get('blockend'),
    statusLine: q.get('statusline'),
    leading: q.getAll('leading'),
    status: q.has('status') ? Number(q.get('status')) : null,
    lengths: q.getAll('length'),
    send: q.get('send'),
    etag: q.get('etag'),
    contentRange: q.get('contentrange'),
    chunked: q.has('chunked'),
    trailerLength: q.get('trailerlength'),
    trailer: q.getAll('trailer'),
    lines: q.getAll('line'),
    cutAfter: q.get('cutafter'),
    fields,
  };
}

// vars: further {name} values of the texts.
function rawAnswer(res, status, headers, data, hostile, vars = {}) {
  const values = { ...vars, length: data.length, half: Math.floor(data.length / 2), status: hostile.status ?? status };
  const fill = (text) => (text === null || text === undefined ? text
    : String(text).replace(/\{(\w+)\}/g, (m, name) => (name in values ? String(values[name]) : m)));
  const answer = { ...hostile, lengths: (hostile.lengths || []).map(fill), send: fill(hostile.send),
                   contentRange: fill(hostile.contentRange), trailerLength: fill(hostile.trailerLength) };
  const out = {};
  for (const [name, value] of Object.entries(headers)) {
    if (!['content-length', 'transfer-encoding', 'connection'].includes(name.toLowerCase())) out[name] = value;
  }
  const replace = (name, value) => {
    for (const key of Object.keys(out)) if (key.toLowerCase() === name.toLowerCase()) delete out[key];
    if (value !== 'none') out[name] = value;
  };
  if (answer.etag) replace('ETag', answer.etag);
  if (answer.contentRange) replace('Content-Range', answer.contentRange);
  const repeated = [];
  for (const [name, texts] of Object.entries(answer.fields || {})) {
    replace(name, 'none');
    for (const text of texts.map(fill)) if (text !== 'none') repeated.push(`${name}: ${text}`);
  }
  const body = answer.send === null || answer.send === undefined ? data : data.subarray(0, Number(answer.send));
  const lines = [answer.statusLine ? fill(answer.statusLine)
                   : `HTTP/1.1 ${answer.status ?? status} ${http.STATUS_CODES[answer.status ?? status]}`,
                 ...(answer.leading || []).map(fill)];
  for (const [name, value] of Object.entries(out)) lines.push(`${name}: ${value}`);
  lines.push(...repeated);
  const lengths = answer.lengths && answer.lengths.length ? answer.lengths : (answer.chunked ? ['none'] : [String(data.length)]);
  const lengthLines = lengths.filter((length) => length !== 'none').map((length) => `Content-Length: ${length}`);
  lines.push(...lengthLines.slice(0, 1), ...(answer.lines || []).map(fill), ...lengthLines.slice(1));
  if (answer.chunked) lines.push('Transfer-Encoding: chunked');
  lines.push('Connection: close');
  const block = (blockLines) => blockLines.map((line) => line + '\r\n').join('') + (answer.blockEnd ?? '\r\n');
  const before = (answer.before || []).length ? block(answer.before.map(fill)) : '';
  const head = Buffer.from(before + block(lines), 'latin1');
  const cut = answer.cutAfter ? Buffer.from(fill(answer.cutAfter), 'latin1') : null;
  if (cut && head.includes(cut)) return res.socket.end(head.subarray(0, head.indexOf(cut) + cut.length));
  if (!answer.chunked) return res.socket.end(Buffer.concat([head, body]));
  const trailerLines = [...(answer.trailerLength ? [`Content-Length: ${answer.trailerLength}`] : []),
                        ...(answer.trailer || []).map(fill)];
  const trailer = trailerLines.map((line) => line + '\r\n').join('');
  const chunk = body.length ? [Buffer.from(body.length.toString(16) + '\r\n', 'latin1'), body, Buffer.from('\r\n')] : [];
  return res.socket.end(Buffer.concat([head, ...chunk, Buffer.from(`0\r\n${trailer}\r\n`, 'latin1')]));
}

module.exports = { rawAnswer, answerFromQuery };

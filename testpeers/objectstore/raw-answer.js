// An answer written straight to the socket, so that it can say what no well-behaved server would:
// any Content-Length text or none, another ETag or none, and fewer bytes than declared before it closes.
// answer: { length: text, 'none' or null (the true length), send: bytes or null (all), etag: text, 'none' or null }
'use strict';

const http = require('http');

function rawAnswer(res, status, headers, data, answer) {
  const out = { ...headers };
  delete out['Content-Length'];
  delete out['content-length'];
  delete out['transfer-encoding'];
  delete out.connection;
  if (answer.length !== 'none') out['Content-Length'] = answer.length ?? data.length;
  if (answer.etag === 'none') {
    delete out.ETag;
    delete out.etag;
  } else if (answer.etag) {
    delete out.etag;
    out.ETag = answer.etag;
  }
  const body = answer.send === null || answer.send === undefined ? data : data.subarray(0, answer.send);
  const lines = [`HTTP/1.1 ${status} ${http.STATUS_CODES[status]}`];
  for (const [name, value] of Object.entries(out)) lines.push(`${name}: ${value}`);
  lines.push('Connection: close', '', '');
  res.socket.end(Buffer.concat([Buffer.from(lines.join('\r\n'), 'latin1'), body]));
}

module.exports = { rawAnswer };

// Listens on 127.0.0.1 on a port the system chooses and prints {"port": N} once it does; ends when
// the pipe of its starter to its standard input closes, or on SIGTERM.
'use strict';

module.exports = function serveOnLoopback(server) {
  server.listen(0, '127.0.0.1', () => {
    process.stdout.write(JSON.stringify({ port: server.address().port }) + '\n');
  });
  const stop = () => process.exit(0);
  process.on('SIGTERM', stop);
  process.stdin.on('end', stop);
  process.stdin.resume();
};

// Connections that stall are closed on the deadlines set with --header-timeout, --body-timeout
// and --idle-timeout; a connection that keeps to them is served.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { connect } from 'node:net';
import { startServer, tempDataDir } from './support/harness.mjs';

const HEAD = 2;
const BODY = 2;
const IDLE = 3;

// Opens a raw connection; `closed` resolves with what the server sent and the seconds until it
// hung up.
async function rawConnection(server) {
  const { hostname, port } = new URL(server.url);
  const socket = await new Promise((resolve, reject) => {
    const s = connect({ host: hostname, port: Number(port) }, () => resolve(s));
    s.on('error', reject);
  });
  const opened = performance.now();
  let text = '';
  socket.on('data', (d) => (text += d));
  const closed = new Promise((resolve) => {
    socket.on('close', () => resolve({ text, seconds: (performance.now() - opened) / 1000 }));
    socket.on('error', () => {});
  });
  return { socket, closed, received: () => text };
}

test('stalled connections are closed on their deadlines', async (t) => {
  const server = await startServer(tempDataDir(t), [
    '--header-timeout', String(HEAD), '--body-timeout', String(BODY), '--idle-timeout', String(IDLE),
  ]);
  t.after(() => server.stop());
  const hostHeader = `Host: ${new URL(server.url).host}\r\n`;

  const cases = [
    {
      name: 'a head trickled one line a second',
      deadline: HEAD,
      act: (c) => {
        c.socket.write(`GET /tovrik-config.json HTTP/1.1\r\n${hostHeader}`);
        let i = 0;
        const timer = setInterval(() => (c.socket.destroyed ? clearInterval(timer) : c.socket.write(`X-Slow-${i++}: 1\r\n`)), 1000);
        return () => clearInterval(timer);
      },
    },
    {
      name: 'a body that stops halfway',
      deadline: BODY,
      act: (c) => {
        c.socket.write(`POST /rest/v1/rpc/team_login HTTP/1.1\r\n${hostHeader}apikey: ${server.anonKey}\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n{"p_login`);
      },
    },
    {
      name: 'a keep-alive connection left idle after an answer',
      deadline: IDLE,
      act: (c) => {
        c.socket.write(`GET /tovrik-config.json HTTP/1.1\r\n${hostHeader}\r\n`);
      },
      answered: true,
    },
  ];
  await Promise.all(cases.map(async ({ name, deadline, act, answered }) => {
    const c = await rawConnection(server);
    const stop = act(c);
    const { text, seconds } = await c.closed;
    stop?.();
    assert.ok(seconds >= deadline - 0.5, `${name}: closed after ${seconds.toFixed(1)} s, before its ${deadline} s`);
    assert.ok(seconds < deadline + 15, `${name}: still open after ${seconds.toFixed(1)} s`);
    if (answered) assert.match(text, /^HTTP\/1\.1 200/, name);
  }));

  // A client that keeps to the deadlines is served on the same connection, request after request.
  const c = await rawConnection(server);
  for (let i = 0; i < 3; i++) {
    const before = c.received().length;
    c.socket.write(`GET /tovrik-config.json HTTP/1.1\r\n${hostHeader}\r\n`);
    await new Promise((r) => setTimeout(r, (IDLE - 1) * 1000));
    assert.match(c.received().slice(before), /^HTTP\/1\.1 200/, `request ${i + 1}`);
  }
  c.socket.destroy();
});

// A loopback OSRM server for page tests. It records every request and answers from a recorded
// answer, or passes the request on to a real routing API (tovrik-server's /osrm over a region),
// or is down (the connection is dropped, as when the network is gone).
import http from 'node:http';
import { once } from 'node:events';

export async function startOsrmStandIn() {
  const requests = [];
  const state = { mode: 'forward', upstream: null, answer: null };
  const server = http.createServer(async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    requests.push({ path: url.pathname, query: Object.fromEntries(url.searchParams), raw: req.url, at: Date.now() });
    if (state.mode === 'down') {
      req.socket.destroy();
      return;
    }
    res.setHeader('Access-Control-Allow-Origin', '*');
    res.setHeader('content-type', 'application/json');
    if (state.mode === 'recorded') {
      res.end(JSON.stringify(state.answer));
      return;
    }
    const upstream = await fetch(`${state.upstream}${req.url}`);
    res.statusCode = upstream.status;
    res.end(await upstream.text());
  });
  server.listen(0, '127.0.0.1');
  await once(server, 'listening');
  return {
    origin: `http://127.0.0.1:${server.address().port}`,
    requests,
    routeRequests: () => requests.filter((r) => r.path.startsWith('/route/')),
    forwardTo(upstream) {
      state.mode = 'forward';
      state.upstream = upstream;
    },
    answerWith(answer) {
      state.mode = 'recorded';
      state.answer = answer;
    },
    goDown() {
      state.mode = 'down';
    },
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
